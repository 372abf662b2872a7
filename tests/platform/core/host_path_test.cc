#include "platform/core/host_path.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <nlohmann/json.hpp>

#include "tests/support/temp_machine_root.h"

using namespace platform;
namespace fs = std::filesystem;

TEST(HostPath, MapsBothWaysThroughTheDriveTable) {
  testing_support::TempMachineRoot root;
  fs::path d = root.dir() / "elsewhere";
  fs::create_directories(d / "Games");
  root.DescribeMachine({{"drives", {{"D", {{"path", d.string()}, {"file_system", "NTFS"}, {"type", "fixed"}}}}}});

  EXPECT_EQ(ToHostPath(u"C:\\Program Files\\Tessaro"), root.DriveC() / "Program Files" / "Tessaro");
  EXPECT_EQ(ToHostPath(u"d:/Games/x.apk"), d / "Games" / "x.apk");
  EXPECT_FALSE(ToHostPath(u"E:\\nothing").has_value());
  EXPECT_FALSE(ToHostPath(u"\\\\server\\share\\x").has_value());
  // ".." never climbs out of the drive's folder.
  EXPECT_EQ(ToHostPath(u"C:\\..\\..\\etc"), root.DriveC() / "etc");

  EXPECT_EQ(ToWindowsPath(root.DriveC() / "Users"), WString(u"C:\\Users"));
  EXPECT_EQ(ToWindowsPath(d / "Games" / "x.apk"), WString(u"D:\\Games\\x.apk"));
  EXPECT_EQ(ToWindowsPath(root.DriveC()), WString(u"C:\\"));
  EXPECT_FALSE(ToWindowsPath("/usr/bin").has_value());
}

TEST(HostPath, MatchesExistingComponentsWithoutRegardToCase) {
  testing_support::TempMachineRoot root;
  fs::create_directories(root.DriveC() / "Program Files" / "Quillon");
  EXPECT_EQ(ToHostPath(u"C:\\PROGRAM FILES\\quillon\\New"), root.DriveC() / "Program Files" / "Quillon" / "New");
}

// The exact spelling wins where it exists; where a component is missing in its exact case, the
// existing one of another case is taken, at any depth and whatever follows it.
TEST(HostPath, ExactSpellingFirstThenAnyCaseAtEveryDepth) {
  testing_support::TempMachineRoot root;
  const fs::path c = root.DriveC();
  fs::create_directories(c / "Program Files" / "Quillon");
  std::ofstream(c / "Program Files" / "Quillon" / "App.exe") << "x";
  fs::create_directories(c / "Mixed");
  fs::create_directories(c / "mixed");
  struct Case {
    const char16_t* path;
    fs::path want;
  } cases[] = {
      {u"C:\\Program Files\\Quillon\\App.exe", c / "Program Files" / "Quillon" / "App.exe"},
      {u"C:\\Program Files\\Quillon\\app.EXE", c / "Program Files" / "Quillon" / "App.exe"},
      {u"C:\\PROGRAM FILES\\quillon\\App.exe", c / "Program Files" / "Quillon" / "App.exe"},
      {u"C:\\Program Files\\Quillon\\New\\x.txt", c / "Program Files" / "Quillon" / "New" / "x.txt"},
      {u"C:\\program files\\QUILLON\\New\\x.txt", c / "Program Files" / "Quillon" / "New" / "x.txt"},
      {u"C:\\Program Files\\Quillon\\", c / "Program Files" / "Quillon"},
      {u"C:\\mixed", c / "mixed"},
      {u"C:\\Mixed\\sub", c / "Mixed" / "sub"},
      {u"C:\\Program Files\\..\\mixed", c / "mixed"},
      // Below a missing component the rest is kept as spelled.
      {u"C:\\NotHere\\Mixed\\x", c / "NotHere" / "Mixed" / "x"},
      {u"C:\\PROGRAM FILES\\Quillon\\new\\SUB\\f", c / "Program Files" / "Quillon" / "new" / "SUB" / "f"},
      {u"C:\\..\\Mixed", c / "Mixed"},
  };
  for (const Case& k : cases) EXPECT_EQ(ToHostPath(k.path), k.want) << Utf16ToUtf8(k.path);
}

// What the mapping saw on the way is handed to the caller, which looks no further: it must tell a
// missing entry from a missing folder, keep links as they are, and stop at a file in the way.
TEST(HostPath, LookUpTellsWhatItSawOfTheEntry) {
  testing_support::TempMachineRoot root;
  const fs::path c = root.DriveC();
  fs::create_directories(c / "dir" / "Alpha");
  std::ofstream(c / "dir" / "file.txt") << "hello";
  fs::create_directories(root.dir() / "elsewhere");
  std::ofstream(root.dir() / "elsewhere" / "a.txt") << "x";
  fs::create_directory_symlink(root.dir() / "elsewhere", c / "link");
  fs::create_symlink(c / "nowhere", c / "dangling");
  using State = HostEntry::State;
  struct Case {
    const char16_t* path;
    fs::path want;
    State state;
    int error;
  } cases[] = {
      {u"C:\\dir\\file.txt", c / "dir" / "file.txt", State::kFound, 0},
      {u"C:\\DIR\\FILE.TXT", c / "dir" / "file.txt", State::kUnlooked, 0},
      {u"C:\\dir\\missing", c / "dir" / "missing", State::kMissing, 0},
      {u"C:\\DIR\\missing", c / "dir" / "missing", State::kMissing, 0},
      // A sibling of another name, in another case, is no match.
      {u"C:\\dir\\ALPHA2", c / "dir" / "ALPHA2", State::kMissing, 0},
      {u"C:\\dir\\ALPHA\\x", c / "dir" / "Alpha" / "x", State::kMissing, 0},
      {u"C:\\no\\such\\x", c / "no" / "such" / "x", State::kFolderMissing, 0},
      {u"C:\\dir\\file.txt\\below", c / "dir" / "file.txt" / "below", State::kFailed, ENOTDIR},
      {u"C:\\dir\\FILE.TXT\\below", c / "dir" / "file.txt" / "below", State::kFailed, ENOTDIR},
      // A link in the path is gone through, never resolved into the mapped path.
      {u"C:\\link\\a.txt", c / "link" / "a.txt", State::kFound, 0},
      {u"C:\\LINK\\A.TXT", c / "link" / "a.txt", State::kUnlooked, 0},
      {u"C:\\link\\b.txt", c / "link" / "b.txt", State::kMissing, 0},
      {u"C:\\link", c / "link", State::kFound, 0},
      {u"C:\\dangling", c / "dangling", State::kFound, 0},
      {u"C:\\DANGLING", c / "dangling", State::kUnlooked, 0},
      {u"C:\\dangling\\x", c / "dangling" / "x", State::kFolderMissing, 0},
  };
  for (const Case& k : cases) {
    std::optional<HostEntry> entry = LookUpHostPath(k.path);
    ASSERT_TRUE(entry.has_value()) << Utf16ToUtf8(k.path);
    EXPECT_EQ(entry->path, k.want) << Utf16ToUtf8(k.path);
    EXPECT_EQ(entry->state, k.state) << Utf16ToUtf8(k.path);
    if (k.state == State::kFailed) {
      EXPECT_EQ(entry->error, k.error) << Utf16ToUtf8(k.path);
    }
  }
  // What was found is the entry itself: a link not followed.
  EXPECT_EQ(LookUpHostPath(u"C:\\dir\\file.txt")->stat.stx_size, 5u);
  EXPECT_TRUE(S_ISLNK(LookUpHostPath(u"C:\\link")->stat.stx_mode));
  EXPECT_FALSE(LookUpHostPath(u"Q:\\x").has_value());
}

// Nothing is kept between queries: an entry made or removed by someone else is seen at once.
TEST(HostPath, EachLookUpSeesTheFilesAsTheyAreNow) {
  testing_support::TempMachineRoot root;
  const fs::path c = root.DriveC();
  EXPECT_EQ(LookUpHostPath(u"C:\\New\\Later.txt")->state, HostEntry::State::kFolderMissing);
  fs::create_directories(c / "new");
  EXPECT_EQ(LookUpHostPath(u"C:\\New\\Later.txt")->state, HostEntry::State::kMissing);
  std::ofstream(c / "new" / "later.txt") << "x";
  EXPECT_EQ(ToHostPath(u"C:\\New\\Later.txt"), c / "new" / "later.txt");
  fs::remove(c / "new" / "later.txt");
  std::ofstream(c / "new" / "Later.txt") << "x";
  EXPECT_EQ(LookUpHostPath(u"C:\\New\\Later.txt")->path, c / "new" / "Later.txt");
}
