// With root's rights, what the layer makes in the desktop user's folders is the user's, as the
// folders are: the programs that run there as the user (with the machine's rights) must be able to
// change what the installer made. In root's folders what it makes stays root's, and a file with a
// second name elsewhere is never handed over.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "platform/archive/archive_library.h"
#include "platform/archive/archive_writer.h"
#include "platform/core/file_write.h"
#include "platform/files/append_file.h"
#include "platform/files/copy_file.h"
#include "platform/files/file_info.h"
#include "platform/files/file_ops.h"
#include "platform/files/host_file.h"
#include "platform/registry/registry.h"
#include "tests/support/temp_machine_root.h"

namespace hand_over_test {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kUser = 65534;

uid_t OwnerOf(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_uid;
}

// One way the layer makes something at C:\Place\<what> (the folder C:\Place exists), and the host
// path of what it made.
struct Making {
  const char* what;
  std::function<void()> make;
  const char* made;  // below C:\Place
};

std::vector<Making> Makings(const testing_support::TempMachineRoot& root) {
  const fs::path place = root.DriveC() / "Place";
  const fs::path drive = root.DriveC();
  return {
      {"a whole file", [place] { EXPECT_EQ(platform::WriteHostFile(place / "whole.txt", "bytes"), 0u); }, "whole.txt"},
      {"a folder", [] { EXPECT_EQ(platform::CreateDirectory(u"C:\\Place\\folder"), 0u); }, "folder"},
      {"folders on the way", [] { EXPECT_TRUE(platform::CreateDirectoryTree(u"C:\\Place\\tree\\leaf").ok()); },
       "tree/leaf"},
      {"a copy",
       [drive] {
         std::ofstream(drive / "source.txt") << "copied";
         EXPECT_TRUE(platform::CopyFile(u"C:\\source.txt", u"C:\\Place\\copy.txt", false).ok());
       },
       "copy.txt"},
      {"an appended file", [place] { EXPECT_TRUE(platform::AppendToHostFile(place / "log.txt", "line\n")); },
       "log.txt"},
      {"a created file",
       [place] {
         EXPECT_TRUE(platform::HostFile::Open(place / "created.bin", platform::HostFileMode::kCreateReadWrite).ok());
       },
       "created.bin"},
      {"an extracted package",
       [drive] {
         std::ofstream(drive / "7za.dll", std::ios::binary) << platform::kArchiveLibraryImage;
         auto library = platform::ArchiveLibrary::Load(u"C:\\7za.dll");
         ASSERT_TRUE(library.ok()) << library.Text();
         auto writer = platform::SevenZipWriter::Create(drive / "pkg.7z");
         ASSERT_TRUE(writer.ok()) << writer.Text();
         ASSERT_TRUE((*writer)->AddBytes("bin/Setup.exe", "program", 0755).ok());
         ASSERT_TRUE((*writer)->Close().ok());
         EXPECT_TRUE(library->Extract7z(u"C:\\pkg.7z", u"C:\\Place\\App").ok());
       },
       "App/bin/Setup.exe"},
  };
}

TEST(HandOver, WhatIsMadeInTheUsersFolderIsTheUsersAndInRootsStaysRoots) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root's rights and a second account";
  for (const uid_t folder_owner : {kUser, uid_t{0}}) {
    testing_support::TempMachineRoot root;
    for (const Making& making : Makings(root)) {
      SCOPED_TRACE(std::string(making.what) + " in the folder of " + std::to_string(folder_owner));
      const fs::path place = root.DriveC() / "Place";
      fs::create_directories(place);
      ASSERT_EQ(::chown(place.c_str(), folder_owner, folder_owner), 0);
      making.make();
      // Everything made from the place down.
      for (fs::path made = place / making.made; made != place; made = made.parent_path()) {
        EXPECT_EQ(OwnerOf(made), folder_owner) << made;
      }
      fs::remove_all(place);
    }
  }
}

TEST(HandOver, ARegistryMadeInTheUsersMachineIsTheUsers) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root's rights and a second account";
  testing_support::TempMachineRoot root;
  for (const char* file : {"registry.db", "registry.db-wal", "registry.db-shm"}) fs::remove(root.dir() / file);
  ASSERT_EQ(::chown(root.dir().c_str(), kUser, kUser), 0);
  platform::RegKey key;
  ASSERT_TRUE(key.Create(platform::Hive::kLocalMachine, u"SOFTWARE\\Quillon", platform::kKeyAllAccess).ok());
  const uint32_t value = 1;
  ASSERT_TRUE(key.SetValue(u"made", platform::kRegDword, &value, sizeof value).ok());
  for (const char* file : {"registry.db", "registry.db-wal", "registry.db-shm"}) {
    EXPECT_EQ(OwnerOf(root.dir() / file), kUser) << file;
  }
}

// A file of root's that the user gave a second name in the user's folder, written where the layer
// writes: it stays root's.
TEST(HandOver, AFileWithASecondNameIsNotHandedOver) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root's rights and a second account";
  testing_support::TempMachineRoot root;
  const fs::path place = root.DriveC() / "Place";
  fs::create_directories(place);
  ASSERT_EQ(::chown(place.c_str(), kUser, kUser), 0);
  const fs::path roots = root.dir() / "roots-file";
  std::ofstream(roots) << "root's";
  fs::create_hard_link(roots, place / "log.txt");
  EXPECT_TRUE(platform::AppendToHostFile(place / "log.txt", "line\n"));
  EXPECT_EQ(OwnerOf(roots), 0u);
}

}  // namespace
}  // namespace hand_over_test
