// Pictures are judged by their headers before anything is decoded, in every format the kit reads: a
// small file that claims more pixels than the kit takes is never handed to a decoder, nor one whose
// structure would make its decoder work without end (a JPEG of many scans, a PNG whose image data
// inflates past its rows, a bitmap whose runs write more than its pixels), and a picture file that was
// refused is not read again until it changes.
#include <SDL.h>
#include <SDL_image.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/system_library.h"
#include "tests/ui/picture_fixtures.h"
#include "tests/ui/ui_test_support.h"
#include "ui/image.h"
#include "ui/image_store.h"
#include "ui/picture_header.h"
#include "ui/png_chunks.h"

namespace {

namespace fs = std::filesystem;

void PutLittle(std::string& bytes, size_t at, uint32_t value, int count) {
  for (int i = 0; i < count; ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}
void PutBig(std::string& bytes, size_t at, uint32_t value, int count) {
  for (int i = 0; i < count; ++i) bytes[at + i] = static_cast<char>((value >> (8 * (count - 1 - i))) & 0xFF);
}

// A 24-bit BMP of one grey with the 40-byte info header; `top_down` stores it with a negative height.
std::string GreyBmp(int width, int height, bool top_down = false) {
  const int row = (width * 3 + 3) / 4 * 4;
  std::string bytes(54 + row * height, '\x80');
  bytes.replace(0, 2, "BM");
  PutLittle(bytes, 2, static_cast<uint32_t>(bytes.size()), 4);
  PutLittle(bytes, 6, 0, 4);
  PutLittle(bytes, 10, 54, 4);
  PutLittle(bytes, 14, 40, 4);
  PutLittle(bytes, 18, static_cast<uint32_t>(width), 4);
  PutLittle(bytes, 22, static_cast<uint32_t>(top_down ? -height : height), 4);
  PutLittle(bytes, 26, 1, 2);
  PutLittle(bytes, 28, 24, 2);
  PutLittle(bytes, 30, 0, 4);
  for (size_t field = 34; field < 54; field += 4) PutLittle(bytes, field, 0, 4);  // sizes, resolutions, colours
  return bytes;
}

// The same with the old 12-byte core header, whose sizes are 16-bit.
std::string GreyCoreBmp(int width, int height) {
  const int row = (width * 3 + 3) / 4 * 4;
  std::string bytes(26 + row * height, '\x80');
  bytes.replace(0, 2, "BM");
  PutLittle(bytes, 2, static_cast<uint32_t>(bytes.size()), 4);
  PutLittle(bytes, 6, 0, 4);
  PutLittle(bytes, 10, 26, 4);
  PutLittle(bytes, 14, 12, 4);
  PutLittle(bytes, 18, static_cast<uint32_t>(width), 2);
  PutLittle(bytes, 20, static_cast<uint32_t>(height), 2);
  PutLittle(bytes, 22, 1, 2);
  PutLittle(bytes, 24, 24, 2);
  return bytes;
}

// An icon file of one old-style 32-bit bitmap (its info header counts the mask's rows too).
std::string GreyIco(int width, int height) {
  const int mask_row = (width + 31) / 32 * 4;
  std::string bytes(6 + 16 + 40 + width * height * 4 + mask_row * height, '\0');
  PutLittle(bytes, 2, 1, 2);
  PutLittle(bytes, 4, 1, 2);
  bytes[6] = static_cast<char>(width & 0xFF);
  bytes[7] = static_cast<char>(height & 0xFF);
  PutLittle(bytes, 10, 1, 2);
  PutLittle(bytes, 12, 32, 2);
  PutLittle(bytes, 14, static_cast<uint32_t>(bytes.size() - 22), 4);
  PutLittle(bytes, 18, 22, 4);
  PutLittle(bytes, 22, 40, 4);
  PutLittle(bytes, 26, static_cast<uint32_t>(width), 4);
  PutLittle(bytes, 30, static_cast<uint32_t>(height * 2), 4);
  PutLittle(bytes, 34, 1, 2);
  PutLittle(bytes, 36, 32, 2);
  for (int i = 0; i < width * height; ++i) PutLittle(bytes, 62 + 4 * i, 0xFF808080, 4);
  return bytes;
}

// A baseline JPEG of one grey, written by the image library the kit reads them with (opened here, as
// the kit opens it, so that only a test that needs it maps it).
std::string GreyJpeg(int width, int height) {
  static platform::SystemLibrary image("libSDL2_image-2.0.so.0");
  decltype(&::SDL_CreateRGBSurfaceWithFormat) create_surface = nullptr;
  decltype(&::SDL_FreeSurface) free_surface = nullptr;
  decltype(&::SDL_RWFromMem) open_memory = nullptr;
  decltype(&::IMG_SaveJPG_RW) save_jpeg = nullptr;
  if (!image.Bind(create_surface, "SDL_CreateRGBSurfaceWithFormat") || !image.Bind(free_surface, "SDL_FreeSurface") ||
      !image.Bind(open_memory, "SDL_RWFromMem") || !image.Bind(save_jpeg, "IMG_SaveJPG_RW")) {
    ADD_FAILURE() << image.error();
    return {};
  }
  SDL_Surface* surface = create_surface(0, width, height, 24, SDL_PIXELFORMAT_RGB24);
  if (surface == nullptr) return {};
  std::memset(surface->pixels, 0x80, static_cast<size_t>(surface->pitch) * height);
  std::string bytes(1 << 16, '\0');
  SDL_RWops* out = open_memory(bytes.data(), static_cast<int>(bytes.size()));
  const bool saved = out != nullptr && save_jpeg(surface, out, 0, 90) == 0;
  bytes.resize(saved ? static_cast<size_t>(out->seek(out, 0, RW_SEEK_CUR)) : 0);
  if (out != nullptr) out->close(out);
  free_surface(surface);
  return bytes;
}

// Where a JPEG's frame header keeps its size (height, then width), found by its segments.
size_t JpegSizeAt(const std::string& bytes) {
  size_t at = 2;
  while (at + 4 <= bytes.size()) {
    const auto marker = static_cast<uint8_t>(bytes[at + 1]);
    if (marker == 0xC0 || marker == 0xC2) return at + 5;
    at += 2 + (static_cast<uint8_t>(bytes[at + 2]) << 8 | static_cast<uint8_t>(bytes[at + 3]));
  }
  ADD_FAILURE() << "no frame header";
  return 0;
}

struct Format {
  const char* name;
  std::string picture;  // 4 x 3 pixels
  // The same bytes with a header that claims another size.
  std::function<std::string(std::string bytes, uint32_t width, uint32_t height)> claim;
};

std::vector<Format> Formats() {
  return {
      {"PNG", ui_test::SolidPng(4, 3, 0xFF808080),
       [](std::string b, uint32_t w, uint32_t h) {
         PutBig(b, 16, w, 4);
         PutBig(b, 20, h, 4);
         return b;
       }},
      {"JPEG", GreyJpeg(4, 3),
       [](std::string b, uint32_t w, uint32_t h) {
         const size_t at = JpegSizeAt(b);
         PutBig(b, at, h, 2);
         PutBig(b, at + 2, w, 2);
         return b;
       }},
      {"BMP", GreyBmp(4, 3),
       [](std::string b, uint32_t w, uint32_t h) {
         PutLittle(b, 18, w, 4);
         PutLittle(b, 22, h, 4);
         return b;
       }},
      {"BMP stored top down", GreyBmp(4, 3, true),
       [](std::string b, uint32_t w, uint32_t h) {
         PutLittle(b, 18, w, 4);
         PutLittle(b, 22, static_cast<uint32_t>(-static_cast<int64_t>(h)), 4);
         return b;
       }},
      {"BMP with the core header", GreyCoreBmp(4, 3),
       [](std::string b, uint32_t w, uint32_t h) {
         PutLittle(b, 18, w, 2);
         PutLittle(b, 20, h, 2);
         return b;
       }},
      {"ICO", GreyIco(4, 3),
       [](std::string b, uint32_t w, uint32_t h) {
         PutLittle(b, 26, w, 4);
         PutLittle(b, 30, h * 2, 4);
         return b;
       }},
  };
}

int SurfaceWidth(const ui::Surface& s) { return s ? cairo_image_surface_get_width(s.get()) : -1; }
int SurfaceHeight(const ui::Surface& s) { return s ? cairo_image_surface_get_height(s.get()) : -1; }

uint64_t DecodesSoFar() { return ui::DecodeCountsForTesting().decoded; }

// A copy of some bytes in a buffer of exactly their size: a read past the end is then caught by the
// address sanitizer (a string's buffer holds a terminating zero and often more).
class ExactCopy {
 public:
  explicit ExactCopy(std::string_view bytes) : size_(bytes.size()), data_(new char[bytes.size()]) {
    std::memcpy(data_.get(), bytes.data(), size_);
  }
  std::string_view view() const { return {data_.get(), size_}; }

 private:
  size_t size_;
  std::unique_ptr<char[]> data_;
};

// Each colour channel of `pixel` (premultiplied ARGB, opaque) within `tolerance` of 0xRRGGBB.
::testing::AssertionResult NearColour(uint32_t pixel, uint32_t rgb, int tolerance) {
  for (int shift = 0; shift < 24; shift += 8) {
    const int got = static_cast<int>((pixel >> shift) & 0xFF);
    const int want = static_cast<int>((rgb >> shift) & 0xFF);
    if (std::abs(got - want) > tolerance) {
      return ::testing::AssertionFailure() << std::hex << "pixel 0x" << pixel << " is not near 0x" << rgb;
    }
  }
  return ::testing::AssertionSuccess();
}

// Whether the picture came back (and a decoder ran once) or was refused with no decoder run.
void ExpectLoads(std::string_view bytes, bool loads) {
  const ExactCopy copy(bytes);
  const uint64_t before = DecodesSoFar();
  const ui::Surface picture = ui::DecodePicture(copy.view());
  if (loads) {
    EXPECT_NE(picture, nullptr);
    EXPECT_EQ(DecodesSoFar(), before + 1);
  } else {
    EXPECT_EQ(picture, nullptr);
    EXPECT_EQ(DecodesSoFar(), before);
  }
}

std::string JpegMarker(uint8_t marker) { return std::string{'\xFF', static_cast<char>(marker)}; }

// Where the first segment of `marker` starts (at its 0xFF).
size_t SegmentAt(const std::string& jpeg, uint8_t marker) {
  const size_t at = jpeg.find(JpegMarker(marker));
  EXPECT_NE(at, std::string::npos) << "no marker " << static_cast<int>(marker);
  return at;
}
size_t SegmentLength(const std::string& jpeg, size_t at) {
  return static_cast<uint8_t>(jpeg[at + 2]) << 8 | static_cast<uint8_t>(jpeg[at + 3]);
}

TEST(PictureBounds, HeadersClaimingMorePixelsThanTheKitTakesAreNeverDecoded) {
  struct Claim {
    const char* what;
    uint32_t width, height;
  } claims[] = {
      {"30000 x 30000", 30000, 30000},
      {"a side past the bound", ui::kMaxPictureSide + 1, 1},
      {"more pixels than the bound", 2049, 2048},
      {"64 MiB of pixels in a strip", 8192, 2048},
  };
  for (const Format& format : Formats()) {
    SCOPED_TRACE(format.name);
    ASSERT_FALSE(format.picture.empty());
    uint64_t before = DecodesSoFar();
    const ui::Surface picture = ui::DecodePicture(format.picture);
    EXPECT_EQ(SurfaceWidth(picture), 4);
    EXPECT_EQ(SurfaceHeight(picture), 3);
    EXPECT_EQ(DecodesSoFar(), before + 1);
    for (const Claim& claim : claims) {
      SCOPED_TRACE(claim.what);
      before = DecodesSoFar();
      EXPECT_EQ(ui::DecodePicture(format.claim(format.picture, claim.width, claim.height)), nullptr);
      EXPECT_EQ(DecodesSoFar(), before);
    }
    // Within the bounds the decoder is trusted with it (and finds the pixels missing).
    before = DecodesSoFar();
    static_cast<void>(ui::DecodePicture(format.claim(format.picture, 64, 48)));
    EXPECT_EQ(DecodesSoFar(), before + 1);
  }
}

TEST(PictureBounds, BytesInNoFormatTheKitReadsAreNeverDecoded) {
  std::string stray = GreyJpeg(4, 3);
  ASSERT_FALSE(stray.empty());
  stray.insert(JpegSizeAt(stray) - 5, "xx");  // bytes between two segments, before the frame
  std::string png_entry_too_large = GreyIco(4, 3);
  PutLittle(png_entry_too_large, 26, 100000, 4);
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"GIF", "GIF89a\x04\x00\x03\x00\x80\x00\x00" + std::string(40, '\0')},
      {"text that reads as a vector picture", "<svg width=\"30000\" height=\"30000\"></svg>"},
      {"a headerless picture",
       std::string("\x00\x00\x02\x00\x00\x00\x00\x00\x00\x00\x00\x00\x30\x75\x30\x75\x20\x00", 18)},
      {"a JPEG with stray bytes before its frame", stray},
      {"a PNG without its header chunk", std::string("\x89PNG\r\n\x1a\n", 8) + std::string(40, 'x')},
      {"an icon whose picture lies past its end",
       std::string("\x00\x00\x01\x00\x01\x00", 6) +
           std::string("\x04\x03\x00\x00\x01\x00\x20\x00\x10\x00\x00\x00\xff\xff\x00\x00", 16)},
      {"an icon with a picture too large", png_entry_too_large},
  };
  for (const auto& c : cases) {
    const uint64_t before = DecodesSoFar();
    EXPECT_EQ(ui::DecodePicture(c.bytes), nullptr) << c.what;
    EXPECT_EQ(DecodesSoFar(), before) << c.what;
  }
}

TEST(PictureBounds, ARefusedPictureFileIsNotReadAgainUntilItChanges) {
  ui_test::HeadlessRoot root;
  const fs::path folder = root.root().DriveC() / "Temp";
  fs::create_directories(folder);
  std::string broken = ui_test::SolidPng(40, 30, 0xFF808080);
  broken.resize(broken.size() - 20);  // its header reads; its pixels do not
  const struct {
    const char* name;
    std::string bytes;
  } files[] = {
      {"claims.bmp", GreyBmp(4, 3).replace(18, 8, std::string("\x30\x75\x00\x00\x30\x75\x00\x00", 8))},
      {"broken.png", broken},
      {"nothing.png", "<html>not found</html>"},
  };
  for (const auto& file : files) {
    SCOPED_TRACE(file.name);
    std::ofstream(folder / file.name, std::ios::binary) << file.bytes;
    const std::string name = std::string("C:\\Temp\\") + file.name;
    const ui::DecodeCounts before = ui::DecodeCountsForTesting();
    for (int paint = 0; paint < 3; ++paint) EXPECT_EQ(ui::LoadImage(name), nullptr);
    const ui::DecodeCounts after = ui::DecodeCountsForTesting();
    EXPECT_EQ(after.examined, before.examined + 1);
    EXPECT_LE(after.decoded, before.decoded + 1);
    // A file that changes is read again.
    std::ofstream(folder / file.name, std::ios::binary | std::ios::trunc) << GreyBmp(5, 5);
    EXPECT_EQ(SurfaceWidth(ui::LoadImage(name)), 5);
  }
}

using picture_fixtures::JpegOptions;
using Scans = JpegOptions::Scans;

// The library's own progression, with its data stuffed and cut by restart markers, and every count of
// scans up to the bound load; a scan more, or the thousands of a progression that sends every bit of
// every coefficient alone, are refused unread (each scan is a pass over all the picture's blocks). The
// documented 64 stands written out beside the constant, so that a bound raised in the code alone fails.
TEST(PictureBounds, JpegsOfUpToTheBoundsScansLoadAndOnesOfMoreAreNeverDecoded) {
  const struct {
    const char* what;
    JpegOptions options;
    int64_t scans;
    bool loads;
  } cases[] = {
      {"colour, the library's own progression, restart markers",
       {64, 64, 3, Scans::kSimpleProgression, 0, false, 2},
       10,
       true},
      {"grey, the library's own progression", {64, 64, 1, Scans::kSimpleProgression}, 6, true},
      {"colour, one scan", {64, 64, 3, Scans::kBaseline}, 1, true},
      {"as many scans as the bound", {64, 64, 3, Scans::kEveryBitAlone, ui::kMaxJpegScans}, ui::kMaxJpegScans, true},
      {"a scan more", {64, 64, 3, Scans::kEveryBitAlone, ui::kMaxJpegScans + 1}, ui::kMaxJpegScans + 1, false},
      {"64 scans, the documented bound", {64, 64, 3, Scans::kEveryBitAlone, 64}, 64, true},
      {"65 scans", {64, 64, 3, Scans::kEveryBitAlone, 65}, 65, false},
      {"every bit of every coefficient alone", {64, 64, 3, Scans::kEveryBitAlone, 2090}, 2090, false},
      {"grey, every bit of every coefficient alone, restart markers",
       {64, 64, 1, Scans::kEveryBitAlone, 704, false, 1},
       704,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string jpeg = picture_fixtures::EncodedJpeg(c.options);
    ASSERT_FALSE(jpeg.empty());
    const std::optional<ui::PictureHeader> header = ui::ReadPictureHeader(jpeg);
    EXPECT_EQ(header ? header->scans : -1, c.scans);
    ExpectLoads(jpeg, c.loads);
  }
  // The walk went through stuffed bytes and restart markers, and the pixels are the picture's.
  const JpegOptions colour = cases[0].options;
  const std::string jpeg = picture_fixtures::EncodedJpeg(colour);
  const size_t first_scan = SegmentAt(jpeg, 0xDA);
  EXPECT_NE(jpeg.find(std::string("\xFF\x00", 2), first_scan), std::string::npos);
  EXPECT_NE(jpeg.find(JpegMarker(0xD1), first_scan), std::string::npos);
  const ui::Surface picture = ui::DecodePicture(jpeg);
  ASSERT_NE(picture, nullptr);
  const std::pair<int, int> points[] = {{4, 4}, {40, 20}, {60, 60}};
  for (const auto& [x, y] : points) {
    EXPECT_TRUE(NearColour(ui_test::PixelAt(picture, x, y), picture_fixtures::GradientAt(x, y, 3), 12)) << x << "," << y;
  }
}

// Arithmetic coding lets a byte stand for many of the decoder's decisions: one 2.6 MB scan of a 2048 x
// 2048 grey picture took it 0.4 s, a 32 MiB file of a dozen such scans 5 s. No common encoder writes it.
TEST(PictureBounds, ArithmeticCodedJpegsAreNeverDecoded) {
  const std::pair<Scans, uint8_t> codings[] = {{Scans::kBaseline, 0xC9}, {Scans::kSimpleProgression, 0xCA}};
  for (const auto& [scans, frame] : codings) {
    SCOPED_TRACE(frame);
    const std::string jpeg = picture_fixtures::EncodedJpeg({64, 64, 3, scans, 0, true});
    ASSERT_FALSE(jpeg.empty());
    ASSERT_NE(jpeg.find(JpegMarker(frame)), std::string::npos);
    ExpectLoads(jpeg, false);
  }
}

TEST(PictureBounds, JpegMarkerStreamsThatDoNotWalkToTheirEndAreNeverDecoded) {
  const std::string jpeg = picture_fixtures::EncodedJpeg({64, 64, 3, Scans::kSimpleProgression, 0, false, 2});
  ASSERT_FALSE(jpeg.empty());
  // Cut anywhere before its end marker is whole.
  for (size_t size = 3; size < jpeg.size() - 1; ++size) {
    SCOPED_TRACE(size);
    ExpectLoads(std::string_view(jpeg).substr(0, size), false);
  }
  const size_t app = SegmentAt(jpeg, 0xE0);
  const size_t frame = SegmentAt(jpeg, 0xC2);
  const size_t after_frame = frame + 2 + SegmentLength(jpeg, frame);
  const size_t first_scan = SegmentAt(jpeg, 0xDA);
  const std::string frame_segment = jpeg.substr(frame, 2 + SegmentLength(jpeg, frame));
  auto with_length = [&](size_t length) {
    std::string bytes = jpeg;
    bytes[app + 2] = static_cast<char>(length >> 8);
    bytes[app + 3] = static_cast<char>(length & 0xFF);
    return bytes;
  };
  auto inserted = [&](size_t at, std::string_view what) { return std::string(jpeg).insert(at, what); };
  const struct {
    const char* what;
    std::string bytes;
    bool loads;
  } cases[] = {
      {"a length past the end", with_length(0xFFFF), false},
      {"a length one past the end", with_length(jpeg.size() - app - 2 + 1), false},
      {"a length of 1", with_length(1), false},
      {"a length of 0", with_length(0), false},
      {"a scan before the frame", inserted(app, jpeg.substr(first_scan, 2 + SegmentLength(jpeg, first_scan))), false},
      {"a second frame", inserted(after_frame, frame_segment), false},
      {"bytes between two segments after the frame", inserted(after_frame, "xx"), false},
      {"a stuffed zero between two segments", inserted(after_frame, std::string("\xFF\x00", 2)), false},
      {"a frame and no scan", jpeg.substr(0, first_scan) + JpegMarker(0xD9), false},
      {"fill bytes before a marker", inserted(after_frame, "\xFF\xFF\xFF"), true},
      {"bytes after the end marker", jpeg + "trailing bytes\xFF\xDA", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ExpectLoads(c.bytes, c.loads);
  }
}

// The decoder inflates a PNG's whole zlib stream, however much of it comes after the last row; the
// rows' bytes depend on the samples' bits and, interlaced, on the seven passes' sizes.
TEST(PictureBounds, PngImageDataInflatingPastItsRowsIsNeverDecoded) {
  const struct {
    const char* what;
    int width, height, colour_type, depth;
    bool interlaced;
  } shapes[] = {
      {"RGB", 5, 3, 2, 8, false},
      {"RGB interlaced", 5, 3, 2, 8, true},
      {"RGBA of 16-bit samples, interlaced", 3, 9, 6, 16, true},
      {"grey of 1-bit samples, interlaced", 13, 11, 0, 1, true},
      {"grey and alpha of 16-bit samples, a row of 1", 1, 1, 4, 16, false},
  };
  const struct {
    const char* what;
    size_t trailing;
    bool loads;
  } data[] = {
      {"its rows", 0, true},
      {"a byte more", 1, false},
      {"a mebibyte more", 1 << 20, false},
  };
  for (const auto& shape : shapes) {
    for (const auto& d : data) {
      SCOPED_TRACE(std::string(shape.what) + ", " + d.what);
      ExpectLoads(picture_fixtures::ZeroPng(shape.width, shape.height, shape.colour_type, shape.depth, shape.interlaced,
                                            d.trailing),
                  d.loads);
    }
  }
  // Cut anywhere before its end chunk is whole.
  const std::string png = picture_fixtures::SolidRgbPng(4, 3, 0x336699);
  for (size_t size = 8; size < png.size(); ++size) {
    SCOPED_TRACE(size);
    ExpectLoads(std::string_view(png).substr(0, size), false);
  }
}

// The decoder's cost a chunk is many times its bytes'. The documented 65536 stands written out beside
// the constant, as the JPEG scans' 64 does.
TEST(PictureBounds, PngsOfUpToTheBoundsChunksLoadAndOnesOfMoreAreNeverDecoded) {
  const struct {
    size_t chunks;
    bool loads;
  } cases[] = {
      {ui::kMaxPngChunks, true},
      {ui::kMaxPngChunks + 1, false},
      {65536, true},
      {65537, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chunks);
    const std::vector<picture_fixtures::PngChunk> private_chunks(c.chunks - 3, {"prVt", ""});  // and IHDR, IDAT, IEND
    const std::string png = picture_fixtures::SolidRgbPng(4, 3, 0x336699, private_chunks);
    ASSERT_EQ(picture_fixtures::ChunkTypes(png).size(), c.chunks);
    ExpectLoads(png, c.loads);
  }
}

// The decoder inflates each compressed text chunk, up to a thousand of them, and the kit shows neither
// text nor colour profiles: those chunks are left out of what the decoder reads.
TEST(PictureBounds, PngTextAndProfileChunksNeverReachTheDecoder) {
  const std::string png = picture_fixtures::SolidRgbPng(4, 3, 0x336699, picture_fixtures::TextAndProfileChunks(1 << 20));
  const ui::Surface picture = ui::DecodePicture(png);
  ASSERT_NE(picture, nullptr);
  // Cairo keeps the bytes it read beside the picture, until the picture's pixels are touched.
  const unsigned char* read = nullptr;
  unsigned long length = 0;
  cairo_surface_get_mime_data(picture.get(), CAIRO_MIME_TYPE_PNG, &read, &length);
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(picture_fixtures::ChunkTypes(std::string(reinterpret_cast<const char*>(read), length)),
            (std::vector<std::string>{"IHDR", "tEXt", "IDAT", "IEND"}));
  EXPECT_EQ(ui_test::PixelAt(picture, 3, 2), 0xFF336699);
}

// Each run of a run-length bitmap writes its pixels wherever it falls, inside the picture or not.
TEST(PictureBounds, RunLengthBitmapsWritingMoreThanTheirPixelsAreNeverDecoded) {
  const std::string end_of_line("\0\0", 2);
  const std::string end_of_bitmap("\0\1", 2);
  const std::string four_of_5 = std::string("\x04\x05", 2) + end_of_line;
  const std::string thousand_runs = [] {
    std::string runs;
    for (int i = 0; i < 1000; ++i) runs += "\xFF\x05";
    return runs;
  }();
  const struct {
    const char* what;
    bool four_bits;
    std::string runs;
    bool loads;
  } cases[] = {
      {"RLE8 runs", false, four_of_5 + four_of_5 + four_of_5 + end_of_bitmap, true},
      {"RLE8 runs and pixels as they are", false,
       four_of_5 + std::string("\0\x04\x05\x05\x05\x05", 6) + end_of_line + four_of_5 + end_of_bitmap, true},
      {"RLE4 runs", true, std::string("\x04\x55", 2) + end_of_line + "\x04\x55" + end_of_line + "\x04\x55" + end_of_bitmap,
       true},
      // Read as codes, the pixels and the padding byte below would be runs of 255.
      {"RLE8 pixels as they are that read like runs", false,
       four_of_5 + std::string("\0\x04\xFF\x05\xFF\x05", 6) + end_of_line + four_of_5 + end_of_bitmap, true},
      {"RLE8 an odd count of pixels as they are, and its padding byte", false,
       four_of_5 + std::string("\0\x03\x05\x05\x05\xFF\x01\x05", 8) + end_of_line + four_of_5 + end_of_bitmap, true},
      {"RLE4 pixels as they are in an odd count of bytes, and its padding byte", true,
       std::string("\0\x05\x55\x55\x50\xFF", 6) + end_of_line + "\x03\x55" + end_of_line + "\x04\x55" + end_of_bitmap, true},
      {"RLE8 runs of a pixel more than the picture", false, four_of_5 + four_of_5 + "\x05\x05" + end_of_bitmap, false},
      {"RLE8 runs past the end of the picture", false, thousand_runs + end_of_bitmap, false},
      {"RLE4 runs past the end of the picture", true, thousand_runs + end_of_bitmap, false},
      {"RLE8 runs past the end and no end code", false, thousand_runs, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string bmp = picture_fixtures::RunLengthBmp(4, 3, c.four_bits, c.runs);
    ExpectLoads(bmp, c.loads);
    const ui::Surface picture = c.loads ? ui::DecodePicture(bmp) : nullptr;
    if (picture != nullptr) {
      EXPECT_EQ(ui_test::PixelAt(picture, 3, 2), 0xFF555555);
    }
  }
}

}  // namespace
