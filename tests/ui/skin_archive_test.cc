// The skin zip read in memory, and pictures found in it, in the resource folder or at a path of the
// machine.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "tests/ui/ui_test_support.h"
#include "ui/image_store.h"
#include "ui/skin_archive.h"

namespace {

namespace fs = std::filesystem;

void WriteFile(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

int WidthOf(const ui::Surface& picture) { return picture ? cairo_image_surface_get_width(picture.get()) : -1; }

TEST(SkinArchive, FindsEntriesWhateverTheirLetterCase) {
  auto archive = ui::SkinArchive::Open(ui_test::MakeZip({{"img/Close_Btn.PNG", "close"}, {"box.xml", "<Window/>"}}));
  ASSERT_NE(archive, nullptr);
  const struct {
    const char* name;
    std::optional<std::string> bytes;
  } cases[] = {{"img/Close_Btn.PNG", "close"}, {"IMG/close_btn.png", "close"}, {"BOX.XML", "<Window/>"},
               {"img/close_btn", std::nullopt}, {"close_btn.png", std::nullopt}, {"", std::nullopt}};
  for (const auto& c : cases) {
    EXPECT_EQ(archive->Read(c.name), c.bytes) << c.name;
    EXPECT_EQ(archive->Contains(c.name), c.bytes.has_value()) << c.name;
  }
}

TEST(SkinArchive, RefusesTruncatedOrDamagedZips) {
  const std::string zip = ui_test::MakeZip({{"skin.xml", std::string(4000, 'x') + "<Window/>"}});
  for (size_t keep : {zip.size() - 1, zip.size() - 22, zip.size() / 2, size_t{10}}) {
    EXPECT_EQ(ui::SkinArchive::Open(zip.substr(0, keep)), nullptr) << keep << " of " << zip.size();
  }
  EXPECT_EQ(ui::SkinArchive::Open("not a zip at all"), nullptr);

  // A damaged entry (its compressed bytes changed, the directory intact) fails its check on reading.
  std::string damaged = zip;
  damaged[40] = static_cast<char>(damaged[40] ^ 0x55);
  auto archive = ui::SkinArchive::Open(damaged);
  ASSERT_NE(archive, nullptr);
  EXPECT_EQ(archive->Read("skin.xml"), std::nullopt);

  // Handed over at start-up: no zip, and nothing read from it.
  ui_test::HeadlessRoot root;
  ui::UseSkinArchive(u"C:\\Program Files\\Tessaro", zip.substr(0, zip.size() / 2));
  EXPECT_EQ(ui::CurrentSkinArchive(), nullptr);
  ui::UseSkinArchive(u"C:\\Program Files\\Tessaro", zip);
  EXPECT_NE(ui::CurrentSkinArchive(), nullptr);
}

TEST(SkinArchive, ResolvesNamesInTheZipTheResourceFolderOrTheMachine) {
  ui_test::HeadlessRoot root({{"img/a.png", ui_test::SolidPng(3, 3, 0xFFFF0000)}});
  WriteFile(root.root().DriveC() / "Program Files" / "Tessaro" / "img" / "b.png", ui_test::SolidPng(4, 4, 0xFF00FF00));
  WriteFile(root.root().DriveC() / "Program Files" / "secret.png", ui_test::SolidPng(5, 5, 0xFF0000FF));
  WriteFile(root.root().DriveC() / "Temp" / "carousel_0.png", ui_test::SolidPng(6, 6, 0xFF0000FF));

  // With the zip, relative names are its entries only.
  EXPECT_EQ(WidthOf(ui::LoadImage("IMG/A.png")), 3);
  EXPECT_EQ(WidthOf(ui::LoadImage("img/b.png")), -1);
  EXPECT_EQ(WidthOf(ui::LoadImage("C:\\Temp\\carousel_0.png")), 6);
  EXPECT_EQ(WidthOf(ui::LoadImage("c:/temp/CAROUSEL_0.png")), 6);
  EXPECT_EQ(WidthOf(ui::LoadImage("C:\\Temp\\missing.png")), -1);

  // Without one, they are files of the resource folder, and never above it.
  ui::UseSkinArchive(u"C:\\Program Files\\Tessaro", "");
  EXPECT_EQ(ui::CurrentSkinArchive(), nullptr);
  EXPECT_EQ(WidthOf(ui::LoadImage("img/b.png")), 4);
  EXPECT_EQ(WidthOf(ui::LoadImage("img/a.png")), -1);
  EXPECT_EQ(WidthOf(ui::LoadImage("..\\secret.png")), -1);
  EXPECT_EQ(WidthOf(ui::LoadImage("../Tessaro/../secret.png")), -1);
}

TEST(SkinArchive, APictureFileChangedOnDiskIsReadAgain) {
  ui_test::HeadlessRoot root;
  const fs::path file = root.root().DriveC() / "Temp" / "app.png";
  WriteFile(file, ui_test::SolidPng(8, 8, 0xFF112233));
  EXPECT_EQ(WidthOf(ui::LoadImage("C:\\Temp\\app.png")), 8);
  WriteFile(file, ui_test::SolidPng(12, 12, 0xFF112233));
  EXPECT_EQ(WidthOf(ui::LoadImage("C:\\Temp\\app.png")), 12);
  // A file that is no picture, and one that comes later.
  WriteFile(file, "GIF? no");
  EXPECT_EQ(ui::LoadImage("C:\\Temp\\app.png"), nullptr);
  EXPECT_EQ(ui::LoadImage("C:\\Temp\\later.png"), nullptr);
  WriteFile(root.root().DriveC() / "Temp" / "later.png", ui_test::SolidPng(9, 9, 0xFF112233));
  EXPECT_EQ(WidthOf(ui::LoadImage("C:\\Temp\\later.png")), 9);
}

// Picture files lie where the desktop user may plant things: only a plain file reached without a link
// is read, and a pipe never holds the reader.
TEST(SkinArchive, PictureFilesAreReadOnlyWhenPlainAndReachedWithoutALink) {
  ui_test::HeadlessRoot root;
  const fs::path temp = root.root().DriveC() / "Temp";
  const fs::path outside = root.root().dir() / "outside";
  WriteFile(outside / "secret.png", ui_test::SolidPng(7, 7, 0xFF112233));
  WriteFile(temp / "plain.png", ui_test::SolidPng(5, 5, 0xFF112233));
  fs::create_symlink(outside / "secret.png", temp / "link.png");
  fs::create_symlink(outside, temp / "linked");
  ASSERT_EQ(::mkfifo((temp / "pipe.png").c_str(), 0600), 0);
  fs::create_directories(temp / "folder.png");
  EXPECT_EQ(WidthOf(ui::LoadImage("C:\\Temp\\plain.png")), 5);
  for (const char* name :
       {"C:\\Temp\\link.png", "C:\\Temp\\linked\\secret.png", "C:\\Temp\\pipe.png", "C:\\Temp\\folder.png"}) {
    EXPECT_EQ(ui::ReadSkinResource(name), std::nullopt) << name;
    EXPECT_EQ(ui::LoadImage(name), nullptr) << name;
  }
}

TEST(SkinArchive, PicturesBeyondTheKitsLimitsAreRefused) {
  // A small PNG whose header claims 100000 x 10 pixels.
  std::string huge = ui_test::SolidPng(4, 4, 0xFF000000);
  huge[16] = 0;
  huge[17] = 1;
  huge[18] = static_cast<char>(0x86);
  huge[19] = static_cast<char>(0xA0);
  EXPECT_EQ(ui::DecodePng(huge), nullptr);
  EXPECT_NE(ui::DecodePng(ui_test::SolidPng(8192, 1, 0xFF000000)), nullptr);

  ui_test::HeadlessRoot root({{"img/huge.png", huge}});
  EXPECT_EQ(ui::LoadImage("img/huge.png"), nullptr);
  // A file larger than any picture is not read at all.
  const fs::path big = root.root().DriveC() / "Temp" / "carousel_1.png";
  WriteFile(big, ui_test::SolidPng(2, 2, 0xFF000000));
  fs::resize_file(big, ui::kMaxPictureBytes + 1);
  EXPECT_EQ(ui::ReadSkinResource("C:\\Temp\\carousel_1.png"), std::nullopt);
  fs::resize_file(big, 1000);
  EXPECT_TRUE(ui::ReadSkinResource("C:\\Temp\\carousel_1.png").has_value());
}

}  // namespace
