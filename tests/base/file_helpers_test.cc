/*
 * Tests the file helpers against a TempMachineRoot whose drive C is a host folder. PathExists and
 * CreateDirectories take Windows paths and are checked against what std::filesystem then finds on
 * the host. ExtractResourceToFile runs first on an in-memory ResourceTable and then on one read
 * from a built executable. Path parts match in any case, and a letter other than C resolves to
 * nothing.
 */
#include "base/file_helpers.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/core/win_error.h"
#include "tests/support/temp_machine_root.h"

namespace base {

namespace fs = std::filesystem;

// PathExists looks at the entry itself, so a link with no target counts. A missing entry, a
// missing parent, an unknown drive and an empty path do not.
TEST(FileHelpers, PathExistsForAnyKindOfEntry) {
  testing_support::TempMachineRoot root;
  fs::create_directories(root.DriveC() / "dir");
  std::ofstream(root.DriveC() / "dir" / "file.txt") << "x";
  fs::create_symlink(root.DriveC() / "nowhere", root.DriveC() / "dangling");
  struct Case {
    const char16_t* path;
    bool exists;
  } cases[] = {
      {u"C:\\dir", true},
      {u"C:\\DIR\\FILE.TXT", true},
      {u"C:\\dangling", true},  // the link itself is there
      {u"C:\\dir\\missing", false},
      {u"C:\\missing\\file.txt", false},
      {u"Q:\\dir", false},
      {u"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(PathExists(c.path), c.exists) << platform::Utf16ToUtf8(c.path);
}

// CreateDirectories succeeds only when a folder ends up at the path. Repeating it is fine, a file
// in the way or above the path makes it fail and is kept, and a link to a folder is followed.
TEST(FileHelpers, CreateDirectoriesWantsAFolderAtThePath) {
  testing_support::TempMachineRoot root;
  EXPECT_TRUE(CreateDirectories(u"C:\\a\\b\\c"));
  EXPECT_TRUE(fs::is_directory(root.DriveC() / "a" / "b" / "c"));
  EXPECT_TRUE(CreateDirectories(u"C:\\a\\b\\c"));  // already there

  std::ofstream(root.DriveC() / "a" / "taken") << "x";
  EXPECT_FALSE(CreateDirectories(u"C:\\a\\taken"));  // a file is not a folder
  EXPECT_TRUE(fs::is_regular_file(root.DriveC() / "a" / "taken"));
  EXPECT_FALSE(CreateDirectories(u"C:\\a\\taken\\below"));
  fs::create_directory_symlink(root.DriveC() / "a" / "b", root.DriveC() / "to_b");
  EXPECT_TRUE(CreateDirectories(u"C:\\TO_B"));  // a link to a folder leads to one
  // Through the link, C\d lands in a/b/c/d, because "C" matches the existing c folder.
  EXPECT_TRUE(CreateDirectories(u"C:\\to_b\\C\\d"));
  EXPECT_TRUE(fs::is_directory(root.DriveC() / "a" / "b" / "c" / "d"));
  EXPECT_FALSE(CreateDirectories(u"Q:\\x"));
}

namespace {

std::string ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TEST(ExtractResourceToFile, WritesTheResourceOrAnswersTheFailingStep) {
  testing_support::TempMachineRoot root;
  platform::ResourceTable module;
  // Eight bytes with an embedded NUL; the length constructor keeps all of them, and the written
  // file must match byte for byte.
  const std::string library("7z\xbc\xaf\x27\x1c\0\x04", 8);
  module.Set(u"CUSTOM", platform::ResourceKey(103), library);
  // An empty resource, used below for the empty-data error.
  module.Set(u"CUSTOM", platform::ResourceKey(104), "");
  const fs::path target = root.DriveC() / "Program Files" / "Tessaro" / "tools" / "7z.dll";

  // The folder is made; an existing file is replaced whole.
  EXPECT_EQ(ExtractResourceToFile(&module, u"103", u"C:\\Program Files\\Tessaro\\tools\\7z.dll", u"custom"), 0u);
  EXPECT_EQ(ReadBytes(target), library);
  std::ofstream(target, std::ios::binary) << std::string(100, 'x');
  // This time the name has a leading # and the type is upper case, and both forms find the same
  // resource. The 100 bytes written before are gone afterwards.
  EXPECT_EQ(ExtractResourceToFile(&module, u"#103", u"C:\\Program Files\\Tessaro\\tools\\7z.dll", u"CUSTOM"), 0u);
  EXPECT_EQ(ReadBytes(target), library);

  fs::create_directories(root.DriveC() / "taken");
  // Each failing case gives the code returned. The cases with a missing argument return 0, and no
  // case may leave a.bin behind.
  struct Case {
    const char* what;
    const platform::ResourceTable* module;
    const char16_t* name;
    const char16_t* path;
    const char16_t* type;
    uint32_t result;
  } cases[] = {
      {"no such name", &module, u"105", u"C:\\out\\a.bin", u"CUSTOM", platform::kErrorResourceNameNotFound},
      {"no such type", &module, u"103", u"C:\\out\\a.bin", u"ZIPRES", platform::kErrorResourceTypeNotFound},
      {"empty resource", &module, u"104", u"C:\\out\\a.bin", u"CUSTOM", platform::kErrorResourceDataNotFound},
      {"a folder at the path", &module, u"103", u"C:\\taken", u"CUSTOM", platform::kErrorAccessDenied},
      {"no module", nullptr, u"103", u"C:\\out\\a.bin", u"CUSTOM", 0},
      {"no name", &module, u"", u"C:\\out\\a.bin", u"CUSTOM", 0},
      {"no path", &module, u"103", u"", u"CUSTOM", 0},
      {"no type", &module, u"103", u"C:\\out\\a.bin", u"", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ExtractResourceToFile(c.module, c.name, c.path, c.type), c.result);
    EXPECT_FALSE(fs::exists(root.DriveC() / "out" / "a.bin"));
  }
  EXPECT_TRUE(fs::is_directory(root.DriveC() / "taken"));
}

// Reads the resource table of a built helper program, extracts resource 1 of type 16 and decodes
// it as version info. Its file version must equal the project version.
TEST(ExtractResourceToFile, FromABuiltExecutable) {
  testing_support::TempMachineRoot root;
  auto module = platform::ResourceTable::ReadFrom(testing_support::BinPath("tessaro-resource-reader"));
  ASSERT_TRUE(module.ok()) << module.status();
  EXPECT_EQ(ExtractResourceToFile(&*module, u"1", u"C:\\version.json", u"16"), 0u);
  auto info = platform::DecodeVersionInfo(ReadBytes(root.DriveC() / "version.json"));
  ASSERT_TRUE(info);
  EXPECT_EQ(platform::FileVersionText(info->file_version_ms, info->file_version_ls), TESSARO_PROJECT_VERSION);
}

}  // namespace base
