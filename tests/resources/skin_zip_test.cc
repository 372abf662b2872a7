// The installer as built carries its skins and its icon: ZIPRES 102 is a zip of resources/skin/
// whose pictures decode at the sizes the layouts are made for, and GROUP_ICON 101 is the .ico.
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "platform/files/resources.h"
#include "ui/skin_archive.h"
#include "tests/resources/png_picture.h"
#include "tests/support/temp_machine_root.h"

namespace fs = std::filesystem;
using resources_test::DecodePng;
using resources_test::ReadFile;

namespace {

const fs::path kSourceResources = fs::path(TESSARO_SOURCE_DIR) / "resources";

struct SkinPicture {
  const char* name;
  int width;
  int height;
};

// Every picture the skins name, at the size its place in the layout takes.
constexpr SkinPicture kSkinPictures[] = {
    {"img/bkg_main.png", 664, 480},
    {"img/bkg_custom_install.png", 664, 596},
    {"img/zqv_title.png", 104, 32},
    {"img/zqv.png", 240, 150},
    {"img/app_logo.png", 96, 96},
    {"img/sdk_zqv.png", 96, 96},
    {"img/main_btn_normal.png", 220, 48},
    {"img/main_btn_disable.png", 220, 48},
    {"img/main_app_btn_normal.png", 220, 48},
    {"img/main_app_btn_hover.png", 220, 48},
    {"img/main_app_btn_disable.png", 220, 48},
    {"img/carousel_0.png", 664, 355},
    {"img/carousel_1.png", 664, 355},
    {"img/carousel_2.png", 664, 355},
    {"img/carousel_3.png", 664, 355},
    {"img/carousel_enable_btn.png", 12, 12},
    {"img/carousel_disable_btn.png", 12, 12},
    {"img/expand_down_btn_normal.png", 16, 16},
    {"img/expand_down_btn_hover.png", 16, 16},
    {"img/expand_up_btn_normal.png", 16, 16},
    {"img/expand_up_btn_hover.png", 16, 16},
    {"img/mini_btn_normal.png", 16, 16},
    {"img/mini_btn_hover.png", 16, 16},
    {"img/option_normal.png", 16, 16},
    {"img/option_hover.png", 16, 16},
    {"img/option_selected.png", 16, 16},
    {"img/option_selected_hover.png", 16, 16},
    {"img/browse_btn_normal.png", 64, 28},
    {"img/browse_btn_hover.png", 64, 28},
    {"img/progress_bkg.png", 600, 6},
    {"img/progress_fore.png", 600, 6},
    {"img/bkg_message.png", 474, 220},
    {"img/close_btn_normal.png", 16, 16},
    {"img/close_btn_hover.png", 16, 16},
    {"img/feedback_icon.png", 16, 16},
    {"img/confirm_btn_normal.png", 112, 40},
    {"img/confirm_btn_hover.png", 112, 40},
    {"img/cancel_btn_normal.png", 112, 40},
    {"img/cancel_btn_hover.png", 112, 40},
};

constexpr int kIconSizes[] = {256, 48, 32, 16};

// The installer's resource table, read once: every test here only reads it.
const platform::ResourceTable& InstallerResources() {
  static const platform::Result<platform::ResourceTable> table =
      platform::ResourceTable::ReadFrom(testing_support::BinPath("TessaroInstaller"));
  if (!table.ok()) {
    ADD_FAILURE() << "the installer's resources cannot be read: " << table.status();
    static const platform::ResourceTable empty;
    return empty;
  }
  return *table;
}

// One of the installer's resources; null when it carries none.
const std::string* InstallerResource(platform::WStringView type, platform::WStringView name) {
  const platform::Result<const std::string*> bytes = InstallerResources().Find(type, name);
  return bytes.ok() ? *bytes : nullptr;
}

// Entry name to bytes; none when the zip does not read to its end.
std::optional<std::map<std::string, std::string>> ZipEntries(const std::string& zip) {
  archive* reader = archive_read_new();
  archive_read_support_format_zip(reader);
  std::optional<std::map<std::string, std::string>> entries;
  if (archive_read_open_memory(reader, zip.data(), zip.size()) == ARCHIVE_OK) {
    entries.emplace();
    archive_entry* entry = nullptr;
    int status;
    while ((status = archive_read_next_header(reader, &entry)) == ARCHIVE_OK) {
      std::string bytes;
      char buffer[65536];
      la_ssize_t n;
      while ((n = archive_read_data(reader, buffer, sizeof buffer)) > 0) bytes.append(buffer, static_cast<size_t>(n));
      if (n < 0) break;
      (*entries)[archive_entry_pathname(entry)] = std::move(bytes);
    }
    if (status != ARCHIVE_EOF) {
      ADD_FAILURE() << "the skin zip does not read: " << archive_error_string(reader);
      entries.reset();
    }
  }
  archive_read_free(reader);
  return entries;
}

std::optional<std::map<std::string, std::string>> SkinZipEntries() {
  const std::string* zip = InstallerResource(u"ZIPRES", platform::ResourceKey(102));
  if (!zip) {
    ADD_FAILURE() << "the installer carries no ZIPRES 102";
    return std::nullopt;
  }
  return ZipEntries(*zip);
}

uint32_t U16(const std::string& bytes, size_t at) {
  return static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1]) << 8;
}
uint32_t U32(const std::string& bytes, size_t at) { return U16(bytes, at) | U16(bytes, at + 2) << 16; }

}  // namespace

TEST(InstallerSkinZip, HoldsEverySkinPictureDecodingAtItsSize) {
  const auto entries = SkinZipEntries();
  ASSERT_TRUE(entries);
  for (const SkinPicture& expected : kSkinPictures) {
    SCOPED_TRACE(expected.name);
    const auto entry = entries->find(expected.name);
    ASSERT_NE(entry, entries->end()) << "missing from the zip";
    const auto picture = DecodePng(entry->second);
    ASSERT_TRUE(picture) << "does not decode";
    EXPECT_EQ(picture->width, expected.width);
    EXPECT_EQ(picture->height, expected.height);
  }
}

// The zip is the skin folder as it stands: its XML files at the top, its pictures under img/, each
// with the folder's bytes and nothing else, so a skin loads by the names it uses.
TEST(InstallerSkinZip, IsTheSkinFolderUnderTheNamesTheSkinsLoad) {
  std::map<std::string, std::string> folder;
  for (const fs::directory_entry& file : fs::recursive_directory_iterator(kSourceResources / "skin")) {
    if (!file.is_regular_file()) continue;
    const std::string name = fs::relative(file.path(), kSourceResources / "skin").generic_string();
    const bool skin = name.find('/') == std::string::npos && file.path().extension() == ".xml";
    const bool picture = name.rfind("img/", 0) == 0 && file.path().extension() == ".png";
    if (skin || picture) folder[name] = ReadFile(file.path());
  }
  ASSERT_GE(folder.size(), std::size(kSkinPictures));

  const auto entries = SkinZipEntries();
  ASSERT_TRUE(entries);
  std::vector<std::string> zip_names, folder_names;
  for (const auto& [name, bytes] : *entries) zip_names.push_back(name);
  for (const auto& [name, bytes] : folder) folder_names.push_back(name);
  EXPECT_EQ(zip_names, folder_names);
  for (const auto& [name, bytes] : folder) {
    const auto entry = entries->find(name);
    if (entry != entries->end()) {
      EXPECT_TRUE(entry->second == bytes) << name << " differs from the folder's file";
    }
  }
}

// GROUP_ICON 101 holds the .ico file's bytes: a directory of 32-bit bitmaps, largest first.
// The window kit reads the zip as the build packs it: every entry, by its name in any letter case.
TEST(InstallerSkinZip, TheWindowKitReadsEveryEntry) {
  const std::string* zip = InstallerResource(u"ZIPRES", platform::ResourceKey(102));
  ASSERT_TRUE(zip);
  const auto archive = ui::SkinArchive::Open(*zip);
  ASSERT_TRUE(archive) << "the kit refuses the skin zip";
  const auto entries = ZipEntries(*zip);
  ASSERT_TRUE(entries);
  for (const auto& [name, bytes] : *entries) {
    const auto read = archive->Read(name);
    ASSERT_TRUE(read) << name;
    EXPECT_TRUE(*read == bytes) << name;
  }
  EXPECT_TRUE(archive->Contains("VELMOR_INSTALL_UI.XML"));
}

TEST(InstallerIcon, GroupIcon101IsTheIcoWithEverySize) {
  const std::string* icon = InstallerResource(platform::kRtGroupIcon, platform::ResourceKey(101));
  ASSERT_NE(icon, nullptr) << "the installer carries no icon group 101";
  EXPECT_TRUE(*icon == ReadFile(kSourceResources / "icons" / "tessaro.ico"));

  ASSERT_GE(icon->size(), 6u);
  EXPECT_EQ(U16(*icon, 0), 0u);
  EXPECT_EQ(U16(*icon, 2), 1u);  // an icon
  ASSERT_EQ(U16(*icon, 4), std::size(kIconSizes));
  ASSERT_GE(icon->size(), 6 + 16 * std::size(kIconSizes));
  for (size_t i = 0; i < std::size(kIconSizes); ++i) {
    const int size = kIconSizes[i];
    SCOPED_TRACE(size);
    const size_t at = 6 + 16 * i;
    EXPECT_EQ(static_cast<uint8_t>((*icon)[at]), size % 256);  // 0 stands for 256
    EXPECT_EQ(static_cast<uint8_t>((*icon)[at + 1]), size % 256);
    EXPECT_EQ(U16(*icon, at + 6), 32u);
    const uint32_t length = U32(*icon, at + 8);
    const uint32_t offset = U32(*icon, at + 12);
    const uint32_t mask_row = (size + 31) / 32 * 4;
    ASSERT_EQ(length, 40 + size * size * 4 + mask_row * size);
    ASSERT_LE(offset + length, icon->size());
    EXPECT_EQ(U32(*icon, offset), 40u);
    EXPECT_EQ(U32(*icon, offset + 4), static_cast<uint32_t>(size));
    EXPECT_EQ(U32(*icon, offset + 8), static_cast<uint32_t>(2 * size));  // colours and mask
    EXPECT_EQ(U16(*icon, offset + 14), 32u);

    // The bitmap is the same picture as the PNG of its size: bottom row first, straight BGRA,
    // the mask set exactly where nothing is drawn.
    const auto png = DecodePng(ReadFile(kSourceResources / "icons" / ("tessaro_" + std::to_string(size) + ".png")));
    ASSERT_TRUE(png);
    ASSERT_EQ(png->width, size);
    ASSERT_EQ(png->height, size);
    const size_t colours = offset + 40;
    const size_t mask = colours + size * size * 4;
    int mismatches = 0;
    for (int y = 0; y < size; ++y) {
      for (int x = 0; x < size; ++x) {
        const uint32_t argb = png->pixels[y * size + x];
        const uint32_t alpha = argb >> 24;
        const size_t pixel = colours + ((size - 1 - y) * size + x) * 4;
        const bool masked = (*icon)[mask + (size - 1 - y) * mask_row + x / 8] & (0x80 >> (x % 8));
        bool same = static_cast<uint8_t>((*icon)[pixel + 3]) == alpha && masked == (alpha == 0);
        for (int channel = 0; channel < 3 && alpha > 0; ++channel) {
          const int premultiplied = (argb >> (8 * channel)) & 0xff;
          const int straight = static_cast<uint8_t>((*icon)[pixel + channel]);
          same = same && std::abs(straight * static_cast<int>(alpha) / 255 - premultiplied) <= 1;
        }
        mismatches += same ? 0 : 1;
      }
    }
    EXPECT_EQ(mismatches, 0);
  }
}
