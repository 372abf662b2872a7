// Window icons from .ico files (PNG and bitmap pictures inside) and from PNGs.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/ui/ui_test_support.h"
#include "ui/icons.h"

namespace {

// Writes little-endian: the low byte first. Put32 writes the low 16 bits, then the high 16.
void Put16(std::string& out, uint32_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void Put32(std::string& out, uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}

// A 32-bit bitmap picture as .ico files hold it: the header with the height doubled, the pixels
// bottom row first, then the transparency mask.
std::string BitmapPicture(int size, uint32_t argb) {
  std::string out;
  // The 40-byte info header: its size, the width, and the doubled height.
  Put32(out, 40);
  Put32(out, size);
  Put32(out, size * 2);
  // One plane, 32 bits per pixel.
  Put16(out, 1);
  Put16(out, 32);
  // Six zero 32-bit fields complete the header: 4 + 4 + 4 + 2 + 2 + 24 = 40 bytes.
  for (int i = 0; i < 6; ++i) Put32(out, 0);
  // Every pixel has the same colour, so bottom-up row order makes no difference to what is read
  // back.
  for (int i = 0; i < size * size; ++i) Put32(out, argb);
  // The zeroed mask uses rows padded to 4 bytes: (size + 31) / 32 * 4 bytes each, so 4 × 16 = 64
  // bytes at size 16 and 128 at size 32.
  out.append(static_cast<size_t>((size + 31) / 32 * 4 * size), '\0');
  return out;
}

// An .ico holding one picture per (size, bytes).
std::string IconFile(const std::vector<std::pair<int, std::string>>& pictures) {
  // Six-byte directory header: reserved 0, type 1, then the picture count.
  std::string out;
  Put16(out, 0);
  Put16(out, 1);
  Put16(out, static_cast<uint32_t>(pictures.size()));
  // Picture data starts after the header and one 16-byte entry per picture. With two pictures it
  // starts at 6 + 32 = 38.
  uint32_t offset = 6 + 16 * static_cast<uint32_t>(pictures.size());
  for (const auto& [size, bytes] : pictures) {
    // Width and height take one byte each; a size of 256 or more is written as 0.
    out.push_back(static_cast<char>(size >= 256 ? 0 : size));
    out.push_back(static_cast<char>(size >= 256 ? 0 : size));
    // Colour count 0 and the reserved byte 0.
    out.push_back(0);
    out.push_back(0);
    Put16(out, 1);
    Put16(out, 32);
    Put32(out, static_cast<uint32_t>(bytes.size()));
    // Each entry's offset advances by the size of the entry before it. Together with the appending
    // below, the pictures lie back to back in entry order.
    Put32(out, offset);
    offset += static_cast<uint32_t>(bytes.size());
  }
  for (const auto& picture : pictures) out += picture.second;
  return out;
}

int Width(const ui::Surface& s) { return cairo_image_surface_get_width(s.get()); }

TEST(Icons, PicksTheBigAndSmallPicturesOfAnIconFile) {
  // From the cases, big aims at 32 and small at 16. An exact match is taken first, then the
  // nearest larger size, then the largest when all are smaller. For example, {24, 48, 256} gives
  // 48 and 24, and {8, 12} gives 12 for both.
  const struct {
    const char* what;
    std::vector<int> sizes;
    int big;
    int small;
  } cases[] = {
      {"both sizes present", {16, 32, 48, 256}, 32, 16},
      {"the nearest larger one", {24, 48, 256}, 48, 24},
      {"the largest when all are smaller", {8, 12}, 12, 12},
      {"one picture for both", {256}, 256, 256},
  };
  for (const auto& c : cases) {
    std::vector<std::pair<int, std::string>> pictures;
    // Every entry here is a PNG picture; the bitmap path is covered by the next test.
    for (int size : c.sizes) pictures.emplace_back(size, ui_test::SolidPng(size, size, 0xFF3366CC));
    std::optional<ui::IconSet> icons = ui::DecodeIcons(IconFile(pictures));
    ASSERT_TRUE(icons.has_value()) << c.what;
    EXPECT_EQ(Width(icons->big), c.big) << c.what;
    EXPECT_EQ(Width(icons->small), c.small) << c.what;
  }
}

TEST(Icons, ReadsBitmapPicturesPngsAndRefusesTheRest) {
  std::optional<ui::IconSet> bitmap =
      ui::DecodeIcons(IconFile({{16, BitmapPicture(16, 0xFF10A040)}, {32, BitmapPicture(32, 0xFF10A040)}}));
  ASSERT_TRUE(bitmap.has_value());
  EXPECT_EQ(Width(bitmap->big), 32);
  EXPECT_EQ(Width(bitmap->small), 16);
  EXPECT_EQ(ui_test::PixelAt(bitmap->big, 5, 5), 0xFF10A040u);

  // A bare PNG with no icon wrapper still decodes. It yields one picture, so big and small compare
  // equal.
  std::optional<ui::IconSet> png = ui::DecodeIcons(ui_test::SolidPng(20, 20, 0xFF000000));
  ASSERT_TRUE(png.has_value());
  EXPECT_EQ(Width(png->big), 20);
  EXPECT_EQ(png->big, png->small);

  // Cutting 10 bytes leaves the entry's offset plus size pointing past the end of the file.
  std::string pointing_past_the_end = IconFile({{16, ui_test::SolidPng(16, 16, 0xFF000000)}});
  pointing_past_the_end.resize(pointing_past_the_end.size() - 10);
  // The cases are empty input, plain text, a truncated file, and an entry whose bytes start
  // neither a PNG nor a 40-byte bitmap header.
  for (const std::string& bad : {std::string(), std::string("not an icon"), pointing_past_the_end,
                                 IconFile({{16, std::string(200, '\x7f')}})}) {
    // Streaming the size tells the failing case apart in the output.
    EXPECT_FALSE(ui::DecodeIcons(bad).has_value()) << bad.size();
  }
}

}  // namespace
