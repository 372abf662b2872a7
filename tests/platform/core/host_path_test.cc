#include "platform/core/host_path.h"

#include <gtest/gtest.h>

#include <fstream>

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
