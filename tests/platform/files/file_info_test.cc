/*
 * Checks GetFileAttributesEx and CreateDirectoryTree on Windows paths mapped into a
 * TempMachineRoot's drive C, where names match in any case. GetFileAttributesEx gives attributes,
 * size and FILETIME-style times, and reports a symlink itself as a reparse point. It tells
 * kErrorFileNotFound from kErrorPathNotFound by which part of the path is missing or blocked. A
 * machine description can override creation times. CreateDirectoryTree answers whether it made the
 * last folder, across existing folders in other cases, files and links on the way, and threads
 * racing to make one folder.
 */
#include "platform/files/file_info.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>
#include <nlohmann/json.hpp>

#include "platform/core/win_error.h"
#include "tests/support/temp_machine_root.h"

using namespace platform;
namespace fs = std::filesystem;

TEST(FileAttributes, KindsOfEntries) {
  testing_support::TempMachineRoot root;
  fs::create_directories(root.DriveC() / "Games");
  std::ofstream(root.DriveC() / "Games" / "a.txt") << "hello";
  std::ofstream(root.DriveC() / "Games" / "ro.txt") << "x";
  // Removing only the owner's write bit is what yields the read-only attribute here.
  fs::permissions(root.DriveC() / "Games" / "ro.txt", fs::perms::owner_write, fs::perm_options::remove);
  // A symlink to the Games folder, queried as C:\link below.
  fs::create_symlink(root.DriveC() / "Games", root.DriveC() / "link");

  struct Case {
    const char16_t* path;
    uint32_t attributes;
    uint64_t size;
  } cases[] = {
      {u"C:\\Games\\a.txt", kFileAttributeArchive, 5},
      {u"c:/GAMES/A.TXT", kFileAttributeArchive, 5},  // the case of a name does not matter
      {u"C:\\Games\\ro.txt", kFileAttributeArchive | kFileAttributeReadonly, 1},
      {u"C:\\Games", kFileAttributeDirectory, 0},
      {u"C:\\link", kFileAttributeReparsePoint | kFileAttributeDirectory, 0},  // the link, not its target
  };
  for (const Case& c : cases) {
    auto data = GetFileAttributesEx(c.path);
    ASSERT_TRUE(data.ok()) << Utf16ToUtf8(c.path) << ": " << data.status();
    // A found entry carries no extra number on its success.
    EXPECT_EQ(data.error(), 0u);
    // Root runs ignore permissions but still see the mode bits.
    EXPECT_EQ(data->attributes, c.attributes) << Utf16ToUtf8(c.path);
    EXPECT_EQ(data->size, c.size) << Utf16ToUtf8(c.path);
  }

  struct stat st {};
  ASSERT_EQ(::stat((root.DriveC() / "Games" / "a.txt").c_str(), &st), 0);
  // The last write time must equal the file's mtime, nanoseconds included, converted by
  // FileTimeFromUnix.
  EXPECT_EQ(GetFileAttributesEx(u"C:\\Games\\a.txt")->last_write_time,
            FileTimeFromUnix(st.st_mtim.tv_sec, static_cast<uint32_t>(st.st_mtim.tv_nsec)));
}

TEST(FileAttributes, MissingEntriesTellFileFromPath) {
  testing_support::TempMachineRoot root;
  struct Case {
    const char16_t* path;
    uint32_t error;
  } cases[] = {
      {u"C:\\missing.txt", kErrorFileNotFound},
      {u"C:\\no\\such\\file.txt", kErrorPathNotFound},
      {u"Q:\\x.txt", kErrorPathNotFound},  // a drive the machine lacks
  };
  // kErrorFileNotFound when only the last part is missing; kErrorPathNotFound when an earlier part
  // or the drive is.
  for (const Case& c : cases) {
    auto data = GetFileAttributesEx(c.path);
    EXPECT_FALSE(data.ok());
    EXPECT_EQ(data.error(), c.error) << Utf16ToUtf8(c.path);
  }
}

// The error of a missing entry comes from what the path mapping saw: the entry missing beside
// existing entries of other names and cases, a folder missing, a file or a broken link in the way.
TEST(FileAttributes, MissingEntriesBesideOthersOfOtherCases) {
  testing_support::TempMachineRoot root;
  const fs::path c = root.DriveC();
  fs::create_directories(c / "Dir" / "Sub");
  std::ofstream(c / "Dir" / "file.txt") << "x";
  // A link whose target does not exist.
  fs::create_symlink(c / "nowhere", c / "dangling");
  struct Case {
    const char16_t* path;
    uint32_t error;
  } cases[] = {
      {u"C:\\dir\\missing.txt", kErrorFileNotFound},
      {u"C:\\DIR\\SUB\\missing.txt", kErrorFileNotFound},
      {u"C:\\dir\\Sub2", kErrorFileNotFound},
      {u"C:\\dir\\other\\missing.txt", kErrorPathNotFound},
      {u"C:\\dir\\file.txt\\below", kErrorPathNotFound},
      {u"C:\\dir\\FILE.TXT\\below", kErrorPathNotFound},
      {u"C:\\dangling\\x", kErrorPathNotFound},
  };
  // Sub2 beside Sub still counts as the last part missing. A file, in any case, with a part below
  // it is a missing path, and so is a broken link on the way.
  for (const Case& k : cases) {
    auto data = GetFileAttributesEx(k.path);
    EXPECT_FALSE(data.ok()) << Utf16ToUtf8(k.path);
    EXPECT_EQ(data.error(), k.error) << Utf16ToUtf8(k.path);
  }
  // The broken link itself is there, in any case.
  for (const char16_t* link : {u"C:\\dangling", u"C:\\DANGLING"}) {
    auto data = GetFileAttributesEx(link);
    ASSERT_TRUE(data.ok()) << Utf16ToUtf8(link);
    // Only the reparse point bit: with no target, nothing makes it a directory.
    EXPECT_EQ(data->attributes, kFileAttributeReparsePoint);
  }
}

// Nothing is kept between queries: an entry another process makes or removes is seen at once.
TEST(FileAttributes, SeesEntriesAsTheyAreNow) {
  testing_support::TempMachineRoot root;
  // With no Later folder the path is missing; once a lower-case later exists, only the file is.
  EXPECT_EQ(GetFileAttributesEx(u"C:\\Later\\a.txt").error(), kErrorPathNotFound);
  fs::create_directories(root.DriveC() / "later");
  EXPECT_EQ(GetFileAttributesEx(u"C:\\Later\\a.txt").error(), kErrorFileNotFound);
  // Made in upper case, it is still found as a.txt, with its 3 bytes counted.
  std::ofstream(root.DriveC() / "later" / "A.TXT") << "abc";
  auto data = GetFileAttributesEx(u"C:\\Later\\a.txt");
  ASSERT_TRUE(data.ok());
  EXPECT_EQ(data->size, 3u);
  fs::remove(root.DriveC() / "later" / "A.TXT");
  EXPECT_EQ(GetFileAttributesEx(u"C:\\Later\\a.txt").error(), kErrorFileNotFound);
}

TEST(FileAttributes, CreationTimeOverride) {
  testing_support::TempMachineRoot root;
  std::ofstream(root.DriveC() / "a.exe") << "x";
  std::ofstream(root.DriveC() / "b.exe") << "x";
  uint64_t before = GetFileAttributesEx(u"C:\\a.exe")->creation_time;
  // Before any override the time comes from the file system, so it lies past this fixed Unix
  // second count.
  EXPECT_GT(before, FileTimeFromUnix(1600000000, 0));  // a real time from the file system

  // Keys in another case or with '/' still match; a value is either a raw FILETIME number or a
  // text timestamp.
  root.DescribeMachine({{"file_creation_times", {{"c:/A.EXE", 132000000000000000ull}, {"C:\\b.exe", "2024-05-01T08:00:00Z"}}}});
  EXPECT_EQ(GetFileAttributesEx(u"C:\\a.exe")->creation_time, 132000000000000000ull);
  // The text timestamp becomes the same value FileTimeFromUnix gives for its Unix seconds.
  EXPECT_EQ(GetFileAttributesEx(u"C:\\b.exe")->creation_time, FileTimeFromUnix(1714550400, 0));
  // FILETIME counts 100-nanosecond units from an earlier epoch, so Unix time 0 maps to this fixed
  // offset.
  EXPECT_EQ(FileTimeFromUnix(0, 0), 116444736000000000ull);
}

TEST(CreateDirectoryTree, CreatesParentsAndTellsWhetherItMadeTheFolder) {
  testing_support::TempMachineRoot root;
  Result<bool> made = CreateDirectoryTree(u"C:\\a\\b\\c");
  ASSERT_TRUE(made.ok()) << made.status();
  EXPECT_TRUE(*made);
  EXPECT_TRUE(fs::is_directory(root.DriveC() / "a" / "b" / "c"));
  // Success with false: nothing was made.
  made = CreateDirectoryTree(u"C:\\A\\B\\C");  // already there, in another case
  ASSERT_TRUE(made.ok()) << made.status();
  EXPECT_FALSE(*made);

  std::ofstream(root.DriveC() / "file") << "x";
  // A file at the last part is a failure, not a folder already there.
  EXPECT_FALSE(CreateDirectoryTree(u"C:\\file").ok());
  made = CreateDirectoryTree(u"Q:\\x");
  EXPECT_FALSE(made.ok());
  EXPECT_EQ(made.error(), kErrorPathNotFound);
}

// Missing parents are made in the case the existing ones have; a file in the way is an error; a
// link on the way is gone through, as into any folder.
TEST(CreateDirectoryTree, MakesBelowWhatExistsAndStopsAtAFile) {
  testing_support::TempMachineRoot root;
  const fs::path c = root.DriveC();
  // The existing folders keep their cases, Program Files and lower-case quillon; new parts go
  // below them.
  fs::create_directories(c / "Program Files" / "quillon");
  std::ofstream(c / "file") << "x";
  fs::create_directories(root.dir() / "elsewhere");
  // A link on C leading to a folder outside it.
  fs::create_directory_symlink(root.dir() / "elsewhere", c / "link");
  struct Case {
    const char16_t* path;
    bool made;
    uint32_t error;
    fs::path folder;  // a folder there afterwards
  } cases[] = {
      {u"C:\\PROGRAM FILES\\Quillon\\Tessaro", true, kErrorSuccess, c / "Program Files" / "quillon" / "Tessaro"},
      {u"C:\\program files\\QUILLON\\New\\Deep\\Er", true, kErrorSuccess,
       c / "Program Files" / "quillon" / "New" / "Deep" / "Er"},
      {u"C:\\Program Files", false, kErrorSuccess, c / "Program Files"},
      {u"C:\\link\\made\\here", true, kErrorSuccess, root.dir() / "elsewhere" / "made" / "here"},
      {u"C:\\LINK", false, kErrorSuccess, c / "link"},
      {u"C:\\file\\sub", false, kErrorPathNotFound, {}},
      {u"C:\\FILE\\sub\\deeper", false, kErrorPathNotFound, {}},
  };
  for (const Case& k : cases) {
    const Result<bool> made = CreateDirectoryTree(k.path);
    // ok() is checked first, so a failed result is never dereferenced.
    EXPECT_EQ(made.ok() && *made, k.made) << Utf16ToUtf8(k.path);
    EXPECT_EQ(made.ok(), k.error == kErrorSuccess) << Utf16ToUtf8(k.path);
    EXPECT_EQ(made.error(), k.error) << Utf16ToUtf8(k.path);
    // An empty path marks the cases where no folder is expected.
    if (!k.folder.empty()) {
      EXPECT_TRUE(fs::is_directory(k.folder)) << Utf16ToUtf8(k.path);
    }
  }
  // No second folder was made in the upper case the first case used.
  EXPECT_FALSE(fs::exists(c / "PROGRAM FILES"));
  EXPECT_TRUE(fs::is_regular_file(c / "file"));
}

// Threads making the same new folder together all find it made; exactly one of them made it.
TEST(CreateDirectoryTree, OneMakerWhenSeveralMakeTheSameFolder) {
  testing_support::TempMachineRoot root;
  constexpr int kThreads = 6;
  // Each round uses a new path so every thread starts with nothing made.
  for (int round = 0; round < 10; ++round) {
    const WString path = u"C:\\shared\\round" + Utf8ToUtf16(std::to_string(round)) + u"\\a\\b";
    std::atomic<int> ready{0};
    std::atomic<int> makers{0};
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&] {
        // Every thread counts in, then spins until all have, so the calls overlap as closely as
        // they can.
        ready.fetch_add(1);
        while (ready.load() < kThreads) std::this_thread::yield();
        const Result<bool> made = CreateDirectoryTree(path);
        if (!made.ok()) failures.fetch_add(1);
        else if (*made) makers.fetch_add(1);
      });
    }
    for (std::thread& t : threads) t.join();
    // The other five see the folder already there and return success with false.
    EXPECT_EQ(makers.load(), 1) << Utf16ToUtf8(path);
    EXPECT_EQ(failures.load(), 0) << Utf16ToUtf8(path);
  }
  EXPECT_TRUE(fs::is_directory(root.DriveC() / "shared" / "round9" / "a" / "b"));
}
