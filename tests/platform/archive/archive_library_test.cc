// The archive library: the marker check of its written-out file, 7z packages written and extracted
// back, packages made by 7-Zip itself with names beyond ASCII, and the entries, links and planted
// links that must never put a byte outside the target.
#include "platform/archive/archive_library.h"

#include <gtest/gtest.h>
#include <locale.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "platform/archive/archive_writer.h"
#include "platform/core/win_error.h"
#include "tests/support/removed_at_end.h"
#include "tests/support/temp_machine_root.h"

namespace {

namespace fs = std::filesystem;
using platform::ArchiveLibrary;
using platform::Result;
using platform::SevenZipWriter;

// Reads a whole file in binary mode into a string, so comparisons see every byte as written.
std::string ReadFileBytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Each test gets a fresh machine root, a library loaded from C:\Temp\7za.dll, and an empty Outside
// folder that the escape tests require to stay empty.
class ArchiveLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root_.DriveC() / "Temp");
    // The file written is exactly the marker image, the only content Load accepts.
    std::ofstream(root_.DriveC() / "Temp" / "7za.dll", std::ios::binary) << platform::kArchiveLibraryImage;
    Result<ArchiveLibrary> loaded = ArchiveLibrary::Load(u"C:\\Temp\\7za.dll");
    ASSERT_TRUE(loaded.ok()) << loaded.Text();
    library_ = loaded.value();
    // Created up front, so FilesUnder can walk it even when nothing escaped; a missing folder
    // would make the directory iterator throw.
    fs::create_directories(Outside());
  }

  // Writes a package at C:\pkg.7z through `fill`.
  template <typename Fill>
  void MakePackage(Fill fill) {
    auto writer = SevenZipWriter::Create(root_.DriveC() / "pkg.7z");
    ASSERT_TRUE(writer.ok()) << writer.Text();
    fill(*writer.value());
    ASSERT_TRUE(writer.value()->Close().ok());
  }
  // Always extracts C:\pkg.7z into C:\Data\Component\App, the folder that Target() gives as a host
  // path under the root.
  Result<> Extract() const { return library_->Extract7z(u"C:\\pkg.7z", u"C:\\Data\\Component\\App"); }
  fs::path Target() const { return root_.DriveC() / "Data" / "Component" / "App"; }
  // A folder beside the target that nothing may reach.
  fs::path Outside() const { return root_.DriveC() / "Data" / "outside"; }
  // Counts regular files at any depth, so folders left by a partial extraction do not count.
  size_t FilesUnder(const fs::path& folder) const {
    size_t count = 0;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) count += entry.is_regular_file() ? 1 : 0;
    return count;
  }

  testing_support::TempMachineRoot root_;
  std::optional<ArchiveLibrary> library_;
};

TEST_F(ArchiveLibraryTest, LoadAcceptsOnlyTheMarkerFile) {
  struct Case {
    const char* what;
    std::optional<std::string> content;  // none: a folder at the path
    uint32_t code;
  };
  // Anything but the exact image, even one byte longer, gets the bad-format code, while a folder
  // at the path gets 126, as a missing file does below.
  const Case cases[] = {
      {"longer", std::string(platform::kArchiveLibraryImage) + "x", platform::kErrorBadExeFormat},
      {"other", std::string("MZ\x90\0", 4), platform::kErrorBadExeFormat},
      {"empty", std::string(), platform::kErrorBadExeFormat},
      {"folder", std::nullopt, 126},
  };
  for (const Case& c : cases) {
    const fs::path file = root_.DriveC() / "Temp" / c.what;
    if (c.content) {
      std::ofstream(file, std::ios::binary) << *c.content;
    } else {
      fs::create_directories(file);
    }
    const Result<ArchiveLibrary> loaded = ArchiveLibrary::Load(u"C:\\Temp\\" + platform::Utf8ToUtf16(c.what));
    EXPECT_FALSE(loaded.ok()) << c.what;
    EXPECT_EQ(loaded.error(), c.code) << c.what;
  }
  EXPECT_EQ(ArchiveLibrary::Load(u"C:\\Temp\\missing.dll").error(), 126u);
}

TEST_F(ArchiveLibraryTest, APackedTreeComesBackWithItsFoldersContentAndExecutableModes) {
  // The tree is packed from a host folder beside C:, not from inside the machine's drive.
  const fs::path tree = root_.dir() / "tree";
  fs::create_directories(tree / "resources" / "icon");
  fs::create_directories(tree / "empty");
  std::ofstream(tree / "Setup.exe", std::ios::binary) << "#!/bin/sh\nexit 0\n";
  // 0755 here, so the owner-execute bit can be checked after extraction.
  fs::permissions(tree / "Setup.exe", fs::perms(0755));
  // Bigger than the reader's block, so it crosses several.
  const std::string big(300000, 'z');
  std::ofstream(tree / "resources" / "icon" / "apk.ico", std::ios::binary) << big;
  ASSERT_TRUE(platform::PackFolder7z(tree, root_.DriveC() / "pkg.7z").ok());

  // Whatever the target held before stays only where the package does not write.
  fs::create_directories(Target());
  // The exact match below shows this longer file was replaced whole; writing over it in place
  // would leave its tail after the new 17 bytes.
  std::ofstream(Target() / "Setup.exe", std::ios::binary) << "an older, much longer setup program";
  ASSERT_TRUE(Extract().ok());
  EXPECT_EQ(ReadFileBytes(Target() / "Setup.exe"), "#!/bin/sh\nexit 0\n");
  EXPECT_EQ(fs::status(Target() / "Setup.exe").permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
  EXPECT_EQ(ReadFileBytes(Target() / "resources" / "icon" / "apk.ico"), big);
  // A folder with no files still comes back.
  EXPECT_TRUE(fs::is_directory(Target() / "empty"));
}

TEST_F(ArchiveLibraryTest, AnLzma2PackageExtractsAsWell) {
  auto writer = SevenZipWriter::Create(root_.DriveC() / "pkg.7z", platform::SevenZipMethod::kLzma2);
  ASSERT_TRUE(writer.ok()) << writer.Text();
  const std::string text(100000, 'a');
  ASSERT_TRUE(writer.value()->AddBytes("a/text.txt", text).ok());
  ASSERT_TRUE(writer.value()->Close().ok());
  // 100000 identical bytes shrink to under 2000 only if LZMA2 was really applied.
  EXPECT_LT(fs::file_size(root_.DriveC() / "pkg.7z"), 2000u);
  ASSERT_TRUE(Extract().ok());
  EXPECT_EQ(ReadFileBytes(Target() / "a" / "text.txt"), text);
}

TEST_F(ArchiveLibraryTest, FilesOfASolidLzma2PackageComeBackByteForByteAcrossTheReadersBlocks) {
  // Sizes around the reader's blocks, in one solid stream, so that each file starts at an offset
  // within a block of the one before.
  std::map<std::string, std::string> files;
  // A linear congruential generator with fixed seed 1 gives the same bytes on every run. Taking
  // the top byte (seed >> 24) avoids the short cycles of the low bits.
  uint32_t seed = 1;
  // Sizes 0, 1, one either side of 65536, 3 MiB and 7, so the empty entry and the boundary cases
  // are all covered.
  for (size_t size : {size_t{0}, size_t{1}, size_t{65535}, size_t{65537}, size_t{3} << 20, size_t{7}}) {
    std::string bytes(size, '\0');
    for (char& byte : bytes) {
      seed = seed * 1103515245 + 12345;
      byte = static_cast<char>(seed >> 24);
    }
    // Numbered by insertion order, so the names run from f/0.bin to f/5.bin.
    files["f/" + std::to_string(files.size()) + ".bin"] = bytes;
  }
  auto writer = SevenZipWriter::Create(root_.DriveC() / "pkg.7z", platform::SevenZipMethod::kLzma2);
  ASSERT_TRUE(writer.ok()) << writer.Text();
  for (const auto& [name, bytes] : files) ASSERT_TRUE(writer.value()->AddBytes(name, bytes).ok());
  ASSERT_TRUE(writer.value()->Close().ok());

  ASSERT_TRUE(Extract().ok());
  for (const auto& [name, bytes] : files) {
    EXPECT_EQ(fs::file_size(Target() / name), bytes.size()) << name;
    // EXPECT_TRUE on == rather than EXPECT_EQ, so a mismatch of several megabytes is not printed.
    EXPECT_TRUE(ReadFileBytes(Target() / name) == bytes) << name;
  }
}

// The packages of fixtures/ (made by make_fixtures.sh with 7-Zip): the engine's files, a Setup.exe
// script and a file in folders named beyond ASCII, packed by each method packages are made with.
fs::path PackageFixture(const std::string& name) {
  // TESSARO_SOURCE_DIR points at the source tree, so the fixtures are found wherever the test
  // binary runs.
  return fs::path(TESSARO_SOURCE_DIR) / "tests" / "platform" / "archive" / "fixtures" / name;
}

std::map<std::string, std::string> FixtureTreeFiles() {
  // The expected content of every fixture package: engine files read from the source tree, plus a
  // Setup.exe script and a text file under folders named beyond ASCII.
  const fs::path engine = fs::path(TESSARO_SOURCE_DIR) / "tools" / "fixtures" / "engine";
  return {
      {"Setup.exe", "#!/bin/sh\necho ran > \"$(dirname \"$0\")/setup-ran\"\n"},
      {"TessaroLauncher.exe", ReadFileBytes(engine / "TessaroLauncher.exe")},
      {"Uninstall.exe", ReadFileBytes(engine / "Uninstall.exe")},
      {"resources/icon/apk.ico", ReadFileBytes(engine / "resources" / "icon" / "apk.ico")},
      {"sub dir/\u6DF1\u5C42/\u6587\u4EF6.txt", "\u6DF1\u5C42\u76EE\u5F55\u91CC\u7684\u6587\u4EF6\n"},
  };
}

// Keys are paths relative to folder with forward slashes, so the map compares directly with
// FixtureTreeFiles.
std::map<std::string, std::string> FilesOf(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) {
      files[entry.path().lexically_relative(folder).generic_string()] = ReadFileBytes(entry.path());
    }
  }
  return files;
}

TEST_F(ArchiveLibraryTest, PackagesOf7ZipWithNamesBeyondAsciiExtractByteForByteInTheCLocale) {
  // The process's locale, as the installer has it: no name beyond ASCII converts in it.
  ASSERT_STREQ(setlocale(LC_CTYPE, nullptr), "C");
  // Each package is copied over C:\pkg.7z and the target is cleared first, so files left by the
  // previous method cannot satisfy the comparison.
  for (const char* method : {"lzma2", "bcj2", "ppmd", "nonsolid", "store", "deflate"}) {
    const std::string package = std::string("engine-") + method + ".7z";
    fs::copy_file(PackageFixture(package), root_.DriveC() / "pkg.7z", fs::copy_options::overwrite_existing);
    fs::remove_all(Target());
    const Result<> status = Extract();
    ASSERT_TRUE(status.ok()) << package << ": " << status.Text();
    EXPECT_EQ(FilesOf(Target()), FixtureTreeFiles()) << package;
    EXPECT_EQ(fs::status(Target() / "Setup.exe").permissions() & fs::perms::owner_exec, fs::perms::owner_exec)
        << package;
    // The thread is back in the process's locale.
    EXPECT_EQ(uselocale(static_cast<locale_t>(nullptr)), LC_GLOBAL_LOCALE) << package;
  }
}

TEST_F(ArchiveLibraryTest, NamesBeyondAsciiWrittenByOurWriterComeBackAsTheyWere) {
  ASSERT_STREQ(setlocale(LC_CTYPE, nullptr), "C");
  // Holds a folder, a space and letters beyond ASCII in one entry name.
  const std::string name = "\u6DF1\u5C42/\u6587\u4EF6 \u00E9.txt";
  MakePackage([&](SevenZipWriter& writer) { ASSERT_TRUE(writer.AddBytes(name, "payload").ok()); });
  ASSERT_TRUE(Extract().ok());
  EXPECT_EQ(FilesOf(Target()), (std::map<std::string, std::string>{{name, "payload"}}));
}

TEST_F(ArchiveLibraryTest, ANameThatCannotBeDecodedIsRefusedAsSuchNotAsAnEscape) {
  // The fixture's entry name cannot be decoded, so the error must be the no-translation code with
  // a "cannot be decoded" message rather than a path escape, and nothing is extracted.
  fs::copy_file(PackageFixture("undecodable-name.7z"), root_.DriveC() / "pkg.7z");
  const Result<> status = Extract();
  EXPECT_EQ(status.error(), platform::kErrorNoUnicodeTranslation) << status.Text();
  EXPECT_NE(status.context().find("cannot be decoded"), std::string::npos) << status.Text();
  EXPECT_EQ(status.context().find("leaves the target folder"), std::string::npos) << status.Text();
  EXPECT_EQ(FilesUnder(Target()), 0u);
}

TEST_F(ArchiveLibraryTest, BackslashNamesAreFoldersAndSetIdOrOtherWritableModesAreDropped) {
  MakePackage([](SevenZipWriter& writer) {
    // 06777 asks for set-user-id, set-group-id and all write bits; after extraction only 0755 may
    // remain.
    ASSERT_TRUE(writer.AddBytes("bin\\tool.exe", "tool", 06777).ok());
  });
  ASSERT_TRUE(Extract().ok());
  const fs::path tool = Target() / "bin" / "tool.exe";
  ASSERT_TRUE(fs::is_regular_file(tool));
  struct stat st {};
  ASSERT_EQ(stat(tool.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
}

TEST_F(ArchiveLibraryTest, EntriesLeavingTheTargetAreRefusedAndNothingLandsOutside) {
  // Each name tries another way out: parent steps with either separator, absolute paths, a
  // drive-relative name, a full drive path and a name containing a colon.
  const char* names[] = {"../outside/escape.txt",  "..\\outside\\escape.txt", "sub/../../outside/escape.txt",
                         "/tmp/escape.txt",        "\\escape.txt",            "C:escape.txt",
                         "C:\\Data\\outside\\e.txt", "sub\\..\\..\\escape.txt", "file.txt:stream"};
  for (const char* name : names) {
    MakePackage([name](SevenZipWriter& writer) {
      // A good entry comes first, and the extraction must still end with the bad-pathname code
      // once the bad entry is reached.
      ASSERT_TRUE(writer.AddBytes("inside.txt", "fine").ok());
      ASSERT_TRUE(writer.AddBytes(name, "escaped").ok());
    });
    const Result<> status = Extract();
    EXPECT_EQ(status.error(), platform::kErrorBadPathname) << name << ": " << status.Text();
    // Outside, the Data folder and the drive root are where the different escapes would land.
    EXPECT_EQ(FilesUnder(Outside()), 0u) << name;
    EXPECT_FALSE(fs::exists(root_.DriveC() / "Data" / "escape.txt")) << name;
    EXPECT_FALSE(fs::exists(root_.DriveC() / "escape.txt")) << name;
  }
}

TEST_F(ArchiveLibraryTest, LinkEntriesAreRefusedWhereverTheyPoint) {
  // Targets outside, absolute and inside the package are all refused, so the check is on the
  // entry's kind, not on where it points.
  for (const char* target : {"../outside", "/etc", "inside.txt"}) {
    MakePackage([target](SevenZipWriter& writer) {
      ASSERT_TRUE(writer.AddSymlink("link", target).ok());
      // If the link were made, this file would land wherever the link points.
      ASSERT_TRUE(writer.AddBytes("link/planted.txt", "through the link").ok());
    });
    EXPECT_FALSE(Extract().ok()) << target;
    EXPECT_FALSE(fs::is_symlink(Target() / "link")) << target;
    EXPECT_EQ(FilesUnder(Outside()), 0u) << target;
  }
}

TEST_F(ArchiveLibraryTest, LinksPlantedInTheTargetAreNeverFollowed) {
  MakePackage([](SevenZipWriter& writer) {
    ASSERT_TRUE(writer.AddBytes("sub/x.txt", "payload").ok());
    ASSERT_TRUE(writer.AddBytes("victim.txt", "payload").ok());
  });
  fs::create_directories(Target());
  // A directory link planted where the package writes sub/: extraction must fail rather than write
  // x.txt into Outside.
  fs::create_directory_symlink(Outside(), Target() / "sub");
  EXPECT_FALSE(Extract().ok());
  EXPECT_EQ(FilesUnder(Outside()), 0u);

  fs::remove(Target() / "sub");
  std::ofstream(Outside() / "victim.txt") << "keep me";
  // A file link at victim.txt: extraction must fail rather than write through it over Outside's
  // file.
  fs::create_symlink(Outside() / "victim.txt", Target() / "victim.txt");
  EXPECT_FALSE(Extract().ok());
  EXPECT_EQ(ReadFileBytes(Outside() / "victim.txt"), "keep me");

  // The target folder itself as a link.
  fs::remove_all(Target());
  // With the target itself a link, nothing may be written where it leads.
  fs::create_directory_symlink(Outside(), Target());
  EXPECT_FALSE(Extract().ok());
  EXPECT_EQ(ReadFileBytes(Outside() / "victim.txt"), "keep me");
  // Outside still holds only victim.txt.
  EXPECT_EQ(FilesUnder(Outside()), 1u);
}

// A folder on the way to the target that the desktop user replaced by a link out of the machine:
// nothing is made or written where it leads.
TEST_F(ArchiveLibraryTest, AFolderOnTheWayThatLeadsOutOfTheMachineIsRefused) {
  MakePackage([](SevenZipWriter& writer) { ASSERT_TRUE(writer.AddBytes("Setup.exe", "payload").ok()); });
  // A folder beside the machine root, so it is outside C:, and removed when the test ends.
  const testing_support::RemovedAtEnd elsewhere(root_.dir().string() + "-elsewhere");
  fs::create_directories(elsewhere.path());
  fs::create_directories(root_.DriveC() / "Data");
  // Component, a folder on the way to the target, becomes a link to that folder.
  fs::create_directory_symlink(elsewhere.path(), root_.DriveC() / "Data" / "Component");
  const Result<> extracted = Extract();
  EXPECT_FALSE(extracted.ok());
  EXPECT_EQ(extracted.error(), platform::kErrorAccessDenied) << extracted.Text();
  EXPECT_TRUE(fs::is_empty(elsewhere.path()));
}

TEST_F(ArchiveLibraryTest, ACorruptOrMissingArchiveFailsWithACodeAndAMessage) {
  // 4096 bytes of one repeated value, which is not a 7z archive.
  std::ofstream(root_.DriveC() / "pkg.7z", std::ios::binary) << std::string(4096, '\x37');
  Result<> status = Extract();
  EXPECT_FALSE(status.ok());
  EXPECT_NE(status.error(), 0u);
  EXPECT_FALSE(status.context().empty());

  // A real package cut short.
  const fs::path tree = root_.dir() / "tree";
  fs::create_directories(tree);
  std::string noise(200000, '\0');
  // (i * 7919) >> 3 cut to a char gives bytes that vary along the file; for example, i = 1 gives
  // 989, whose low byte is 221.
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>((i * 7919) >> 3);
  std::ofstream(tree / "data.bin", std::ios::binary) << noise;
  ASSERT_TRUE(platform::PackFolder7z(tree, root_.DriveC() / "pkg.7z").ok());
  // Halving the package keeps its start and drops its end, so extraction must fail.
  fs::resize_file(root_.DriveC() / "pkg.7z", fs::file_size(root_.DriveC() / "pkg.7z") / 2);
  EXPECT_FALSE(Extract().ok());

  fs::remove(root_.DriveC() / "pkg.7z");
  // With the package removed, the error is file-not-found rather than the general failure of the
  // corrupt cases.
  status = Extract();
  EXPECT_EQ(status.error(), platform::kErrorFileNotFound) << status.Text();
}

}  // namespace
