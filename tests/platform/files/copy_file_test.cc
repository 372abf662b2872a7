/*
 * Checks CopyFile on Windows paths mapped into a TempMachineRoot's drive C: first copies to a new
 * and an existing target, then refusals, each with its Windows error. The source holds an embedded
 * NUL, so a copy that stops at it or truncates shows in the bytes read back.
 */
#include "platform/files/copy_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/core/win_error.h"
#include "tests/support/temp_machine_root.h"

namespace {

using namespace platform;
namespace fs = std::filesystem;

void Write(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

std::string ReadCopied(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

TEST(CopyFile, CopiesReplacesOrRefusesWithWindowsErrors) {
  testing_support::TempMachineRoot root;
  const fs::path c = root.DriveC();
  fs::create_directories(c / "src");
  fs::create_directories(c / "dst");
  Write(c / "src" / "a.db", std::string("new\0bytes", 9));
  Write(c / "dst" / "old.log", "earlier copy");
  Write(c / "dst" / "file_not_folder", "x");

  const Result<> copied = CopyFile(u"C:\\src\\a.db", u"C:\\dst\\a.db.log", false);
  ASSERT_TRUE(copied.ok()) << copied;
  // A plain copy returns success with no extra number.
  EXPECT_EQ(copied.error(), kErrorSuccess);
  EXPECT_EQ(ReadCopied(c / "dst" / "a.db.log"), std::string("new\0bytes", 9));
  ASSERT_TRUE(CopyFile(u"C:\\src\\a.db", u"C:\\dst\\old.log", false).ok());
  EXPECT_EQ(ReadCopied(c / "dst" / "old.log"), std::string("new\0bytes", 9));

  struct Case {
    const char16_t* from;
    const char16_t* to;
    bool fail_if_exists;
    uint32_t error;
  };
  // Refusals by kind: a file where a folder should be counts as a missing path, and fail_if_exists
  // refuses the existing old.log. A folder as source or target gives kErrorDirectory, and a drive
  // the machine lacks gives kErrorPathNotFound.
  const Case cases[] = {
      {u"C:\\src\\missing.db", u"C:\\dst\\m.log", false, kErrorFileNotFound},
      {u"C:\\src\\a.db", u"C:\\no\\such\\folder\\a.log", false, kErrorPathNotFound},
      {u"C:\\src\\a.db", u"C:\\dst\\file_not_folder\\a.log", false, kErrorPathNotFound},
      {u"C:\\src\\a.db", u"C:\\dst\\old.log", true, kErrorFileExists},
      {u"C:\\src", u"C:\\dst\\folder.log", false, kErrorDirectory},
      {u"C:\\src\\a.db", u"C:\\dst", false, kErrorDirectory},
      {u"Q:\\a.db", u"C:\\dst\\q.log", false, kErrorPathNotFound},
  };
  for (const Case& k : cases) {
    const Result<> refused = CopyFile(k.from, k.to, k.fail_if_exists);
    EXPECT_FALSE(refused.ok()) << Utf16ToUtf8(k.from) << " -> " << Utf16ToUtf8(k.to);
    EXPECT_EQ(refused.error(), k.error) << Utf16ToUtf8(k.from) << " -> " << Utf16ToUtf8(k.to);
  }
  // old.log still holds what the overwrite near the top put there.
  EXPECT_EQ(ReadCopied(c / "dst" / "old.log"), std::string("new\0bytes", 9)) << "a refused copy leaves the target";
}

}  // namespace
