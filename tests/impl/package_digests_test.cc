// A package's digest is read once while the file stays as it was, and read again whenever it was
// written, replaced or removed since.
#include "src/impl/package_digests.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>

#include "base/md5.h"
#include "tests/support/temp_machine_root.h"

namespace impl {

namespace {

namespace fs = std::filesystem;

constexpr char16_t kPackage[] = u"C:\\Component\\Application.7z";

std::string DigestOf(const std::string& bytes) {
  return base::Md5Hex(bytes.data(), static_cast<int32_t>(bytes.size()));
}

class PackageDigestsTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(File().parent_path()); }

  fs::path File() const { return root_.DriveC() / "Component" / "Application.7z"; }
  void Write(const fs::path& file, const std::string& bytes) { std::ofstream(file, std::ios::binary) << bytes; }

  testing_support::TempMachineRoot root_;
  PackageDigests digests_;
};

TEST_F(PackageDigestsTest, AnUnchangedPackageKeepsItsDigest) {
  Write(File(), "first package");
  EXPECT_EQ(digests_.Of(kPackage), DigestOf("first package"));
  EXPECT_EQ(digests_.Of(kPackage), DigestOf("first package"));
  EXPECT_EQ(digests_.Of(u"C:\\Component\\Other.7z"), "null");
}

TEST_F(PackageDigestsTest, APackageChangedSinceIsReadAgain) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> change;
    std::string expected;  // the digest afterwards
  };
  const std::string same_size = "FIRST PACKAGE";
  const std::vector<Case> cases = {
      // A writer a clock tick later: same size, same inode, only the times tell.
      {"rewritten in place",
       [&](const fs::path& file) {
         const fs::file_time_type written = fs::last_write_time(file);
         std::fstream(file, std::ios::binary | std::ios::in | std::ios::out) << same_size;
         fs::last_write_time(file, written + std::chrono::seconds(1));
       },
       DigestOf(same_size)},
      {"replaced by a rename",
       [&](const fs::path& file) {
         Write(file.string() + ".new", same_size);
         fs::rename(file.string() + ".new", file);
       },
       DigestOf(same_size)},
      {"appended to",
       [&](const fs::path& file) { std::ofstream(file, std::ios::binary | std::ios::app) << "!"; },
       DigestOf("first package!")},
      {"removed", [](const fs::path& file) { fs::remove(file); }, "null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PackageDigests digests;
    Write(File(), "first package");
    ASSERT_EQ(digests.Of(kPackage), DigestOf("first package"));
    c.change(File());
    EXPECT_EQ(digests.Of(kPackage), c.expected);
    // And what was read then is what is remembered now.
    EXPECT_EQ(digests.Of(kPackage), c.expected);
  }
}

TEST_F(PackageDigestsTest, APackageThatAppearsLaterIsRead) {
  EXPECT_EQ(digests_.Of(kPackage), "null");
  Write(File(), "late package");
  EXPECT_EQ(digests_.Of(kPackage), DigestOf("late package"));
}

}  // namespace

}  // namespace impl
