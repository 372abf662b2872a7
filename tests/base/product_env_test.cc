/*
 * Tests the per-product environment object and the path helpers it uses. It covers registry keys
 * and folders per component number, and keys tagged by the install root found from the running
 * executable's path. It also covers the stored install path with its Program Files fallback,
 * known-folder fallbacks, and roaming data and temp subfolders. Each fixture test runs against a
 * temporary machine root whose drive C the tests inspect on disk. A MultiInst must be named with
 * Init before its getters are used. The fixture clears the user-folder cache around every test so
 * that folders resolved in one test are not reused in the next.
 */
#include "base/product_env.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "base/registry.h"
#include "base/user_folders.h"
#include "tests/support/temp_machine_root.h"

namespace base {

using platform::WString;

namespace fs = std::filesystem;
using reg::Hive;

namespace {

// The plain machine-wide product key; tagged installs append an underscore and 32 hex digits to
// it, as the side-by-side cases show.
constexpr const char16_t* kProductKey = u"SOFTWARE\\Quillon\\Tessaro";

// Fixture giving each test a fresh temporary machine root and an empty user-folder cache; root_ is
// built before the constructor body runs and outlives the destructor body.
class ProductEnv : public ::testing::Test {
 protected:
  ProductEnv() { ClearUserFolderCacheForTesting(); }
  // Clearing again, and dropping the executable-path override, keeps a later test from seeing
  // folders resolved against this root or this test's tagged install.
  ~ProductEnv() override {
    ClearUserFolderCacheForTesting();
    ::unsetenv("TESSARO_EXE_PATH");
  }
  testing_support::TempMachineRoot root_;
};

}  // namespace

// Component numbers without a row of their own (8, 11, 14 and -1) fall back to the bare product
// key and install folder, each with a trailing backslash; 13 has its own key but falls back for
// its folder.
TEST_F(ProductEnv, ComponentKeysAndFolders) {
  // Every getter below depends on this object having been named through Init first.
  MultiInst env;
  env.Init(u"Tessaro");
  const WString pk = kProductKey;
  const WString ip = u"C:\\Program Files\\Quillon\\Tessaro";
  struct Case {
    int32_t type;
    WString key, dir;
  } cases[] = {
      {0, pk, ip + u"\\Data"},
      {1, pk + u"\\TessaroEmulator", ip + u"\\Application"},
      {2, u"SOFTWARE\\TessaroBox", u"C:\\Program Files\\TessaroBox"},
      {3, pk + u"\\Image", ip + u"\\Image"},
      {4, pk + u"\\TzrkRuntime", ip + u"\\TzrkRuntime"},
      {5, pk + u"\\JwGamer", ip + u"\\JWGamer"},
      {6, pk + u"\\KXApplet", ip + u"\\KXApplet"},
      {7, pk + u"\\HybridCloudRuntime", ip + u"\\XPCLaunch"},
      {8, pk + u"\\", ip + u"\\"},
      {11, pk + u"\\", ip + u"\\"},
      {12, pk + u"\\UlvarEngine", ip + u"\\UlvarEngine"},
      {13, pk + u"\\Knowledgebase", ip + u"\\"},  // no folder row
      {14, pk + u"\\", ip + u"\\"},
      {-1, pk + u"\\", ip + u"\\"},
      {201, pk + u"\\Orbitto", ip + u"\\Orbitto"},
  };
  // Streaming the number into each expectation names the failing row in the report.
  for (const Case& c : cases) {
    EXPECT_EQ(env.GetRegKey(c.type), c.key) << c.type;
    EXPECT_EQ(env.GetComponentDir(c.type, false), c.dir) << c.type;
  }
  EXPECT_EQ(env.GetEnvKey(), pk + u"\\Env");
  EXPECT_EQ(env.GetSettingsKey(), pk + u"\\Settings\\TessaroSettings");
  // Data folders resolve under the roaming app data of the root's user, whatever the install path.
  EXPECT_EQ(env.GetDataSubDir(kDataDb, false), u"C:\\Users\\tessaro\\AppData\\Roaming\\Quillon\\Tessaro\\db");
  EXPECT_FALSE(fs::exists(root_.DriveC() / "Program Files" / "Quillon"));  // nothing made without create
}

// With the marker set, every executable path yields a key tagged from its install root. The first
// six paths differ in letter case, a device prefix, dot segments, an Application folder or a
// four-number version folder, yet all reduce to the same root and so the same tag. The last has no
// such folder to strip and gets a tag of its own.
TEST_F(ProductEnv, SideBySideInstallsGetKeysTaggedWithTheirInstallRoot) {
  // Every case below runs with this QWORD of 1 present under the plain product key in HKLM.
  ASSERT_TRUE(reg::SetQword(Hive::kLocalMachine, kProductKey, u"Vedori", 1));
  const WString tagged = WString(kProductKey) + u"_F69C599058890CAB70DD8C840CA88333";  // MD5 of UTF-16LE c:\games\tessaro
  struct Case {
    const char* exe;
    WString key;
  } cases[] = {
      {"C:\\Games\\Tessaro\\Application\\2.1.0.5\\TessaroInstaller.exe", tagged},
      {"C:\\Games\\Tessaro\\Application\\TessaroInstaller.exe", tagged},
      {"C:\\GAMES\\Tessaro\\2.1.0.5\\TessaroInstaller.exe", tagged},
      {"C:\\Games\\Tessaro\\TessaroInstaller.exe", tagged},
      {"\\\\?\\C:\\Games\\Tessaro\\Application\\2.1.0.5\\TessaroInstaller.exe", tagged},
      {"C:\\Games\\.\\Other\\..\\Tessaro\\application\\TessaroInstaller.exe", tagged},
      {"C:\\Games\\Other\\bin\\TessaroInstaller.exe", WString(kProductKey) + u"_273F210655515E0E23285DCA6278ED70"},
  };
  // A new MultiInst is built for each case because Init takes effect only once per object, as the
  // install-path test shows.
  for (const Case& c : cases) {
    ::setenv("TESSARO_EXE_PATH", c.exe, 1);
    MultiInst env;
    env.Init(u"Tessaro");
    // Component keys hang below the tagged key rather than the plain one.
    EXPECT_EQ(env.GetRegKey(kComponentProduct), c.key) << c.exe;
    EXPECT_EQ(env.GetRegKey(kComponentApplication), c.key + u"\\TessaroEmulator") << c.exe;
    // The roaming folder carries the same tag: substr(size - 32) of the tagged key is just the 32
    // hex digits after the underscore.
    EXPECT_EQ(env.GetDataSubDir(kDataSelf, false),
              u"C:\\Users\\tessaro\\AppData\\Roaming\\Quillon\\Tessaro_" + c.key.substr(c.key.size() - 32) + u"\\")
        << c.exe;
  }

  // The install path is read under the tagged key.
  ASSERT_TRUE(reg::SetString(Hive::kLocalMachine, tagged, u"InstallPath", u"D:\\Side\\Tessaro"));
  ::setenv("TESSARO_EXE_PATH", "C:\\Games\\Tessaro\\Application\\2.1.0.5\\TessaroInstaller.exe", 1);
  // A new object, so that its install path is looked up after the value was written under the
  // tagged key.
  MultiInst env;
  env.Init(u"Tessaro");
  EXPECT_EQ(env.GetInstallPath(false), u"D:\\Side\\Tessaro");
}

// Without a stored InstallPath the getter answers the Program Files default. SetInstallPath
// changes the held path and writes it to HKLM, and component folders then follow the new path.
TEST_F(ProductEnv, InstallPathFromTheRegistryElseProgramFiles) {
  {
    MultiInst env;
    env.Init(u"Tessaro");
    EXPECT_EQ(env.GetInstallPath(false), u"C:\\Program Files\\Quillon\\Tessaro");
    // Passing true creates the default folder on disk, which the next check confirms.
    EXPECT_EQ(env.GetInstallPath(true), u"C:\\Program Files\\Quillon\\Tessaro");
    EXPECT_TRUE(fs::is_directory(root_.DriveC() / "Program Files" / "Quillon" / "Tessaro"));

    EXPECT_TRUE(env.SetInstallPath(u"D:\\Games\\Tessaro"));
    EXPECT_EQ(env.GetInstallPath(false), u"D:\\Games\\Tessaro");
    EXPECT_EQ(env.GetComponentDir(kComponentImage, false), u"D:\\Games\\Tessaro\\Image");
    EXPECT_EQ(env.GetComponentDir(kComponentBox, false), u"C:\\Program Files\\TessaroBox");  // whatever the install path
    // The value lands under the plain product key, since no marker is set in this test.
    EXPECT_EQ(reg::GetString(Hive::kLocalMachine, kProductKey, u"InstallPath", u""), u"D:\\Games\\Tessaro");
  }
  {
    MultiInst env;  // a later start reads it back
    env.Init(u"Tessaro");
    EXPECT_EQ(env.GetInstallPath(false), u"D:\\Games\\Tessaro");
    env.Init(u"Other");  // once only
    // Still the first product's key, so the second Init changed nothing.
    EXPECT_EQ(env.GetRegKey(kComponentProduct), kProductKey);
  }
  {
    // An empty stored path counts as none; a refused write still changes the held path.
    ASSERT_TRUE(reg::SetString(Hive::kLocalMachine, kProductKey, u"InstallPath", u"x"));
    // Writing x first makes the value exist, so this is a stored empty text rather than a missing
    // value.
    ASSERT_TRUE(reg::SetString(Hive::kLocalMachine, kProductKey, u"InstallPath", u""));
    MultiInst env;
    env.Init(u"Tessaro");
    EXPECT_EQ(env.GetInstallPath(false), u"C:\\Program Files\\Quillon\\Tessaro");
    // Dropping elevation makes the HKLM write fail; SetInstallPath reports false, yet the getter
    // already answers the new path.
    root_.DescribeMachine({{"elevated", false}});
    EXPECT_FALSE(env.SetInstallPath(u"E:\\New"));
    EXPECT_EQ(env.GetInstallPath(false), u"E:\\New");
  }
}

// Folders 26 and 38 marked unavailable send roaming data under Program Files\Appdata, and leave
// the install default and the box folder in C:\Program Files. Folders 26 and 38 moved to drive D
// relocate roaming data, the install default and the box folder.
TEST_F(ProductEnv, KnownFolderFallbacks) {
  root_.DescribeMachine({{"known_folders", {{"26", false}, {"38", false}}}});
  MultiInst env;
  env.Init(u"Tessaro");
  EXPECT_EQ(env.GetDataSubDir(kDataSelf, false), u"C:\\Program Files\\Appdata\\Quillon\\Tessaro\\");
  EXPECT_EQ(env.GetInstallPath(false), u"C:\\Program Files\\Quillon\\Tessaro");
  EXPECT_EQ(env.GetComponentDir(kComponentBox, false), u"C:\\Program Files\\TessaroBox");

  // Folder lookups are cached, so without this the second object would still see the fallbacks
  // described above.
  ClearUserFolderCacheForTesting();
  root_.DescribeMachine({{"known_folders", {{"26", "D:\\Roam"}, {"38", "D:\\Apps"}}}});
  MultiInst moved;
  moved.Init(u"Tessaro");
  EXPECT_EQ(moved.GetDataSubDir(kDataConfig, false), u"D:\\Roam\\Quillon\\Tessaro\\config");
  EXPECT_EQ(moved.GetInstallPath(false), u"D:\\Apps\\Quillon\\Tessaro");
  EXPECT_EQ(moved.GetComponentDir(kComponentBox, false), u"D:\\Apps\\TessaroBox");
}

// Each data index maps to a fixed subfolder of the roaming product folder. kDataParent appends an
// unresolved \.. and kDataSelf only a trailing backslash.
TEST_F(ProductEnv, DataFolders) {
  MultiInst env;
  env.Init(u"Tessaro");
  const WString app_data = u"C:\\Users\\tessaro\\AppData\\Roaming\\Quillon\\Tessaro";
  struct Case {
    int32_t index;
    WString dir;
  } cases[] = {
      {kDataParent, app_data + u"\\.."},   {kDataSelf, app_data + u"\\"},        {kDataApps, app_data + u"\\apps"},
      {kDataConfig, app_data + u"\\config"}, {kDataDb, app_data + u"\\db"},       {kDataOfflinePage, app_data + u"\\offline-page"},
      {kDataWebEngineCache, app_data + u"\\web-engine-cache"}, {kDataTzrk, app_data + u"\\tzrk"},
      {kDataResources, app_data + u"\\resources"}, {kDataContextMenu, app_data + u"\\context_menu"},
      {kDataCef, app_data + u"\\cef"},       {kDataVm, app_data + u"\\vm"},         {kDataAmsCache, app_data + u"\\ams_cache"},
  };
  for (const Case& c : cases) EXPECT_EQ(env.GetDataSubDir(c.index, false), c.dir) << c.index;
  // With true the db folder is created, parents included, as the check after it confirms.
  EXPECT_EQ(env.GetDataSubDir(kDataDb, true), app_data + u"\\db");
  EXPECT_TRUE(fs::is_directory(root_.DriveC() / "Users" / "tessaro" / "AppData" / "Roaming" / "Quillon" / "Tessaro" / "db"));

  // Without a stored data-folder value in HKLM, GetDataDir answers C:\TessaroData without creating
  // it.
  EXPECT_EQ(env.GetDataDir(false), u"C:\\TessaroData");
  EXPECT_EQ(env.GetDataAppDir(), u"C:\\TessaroData\\app");
  EXPECT_FALSE(fs::exists(root_.DriveC() / "TessaroData"));
  ASSERT_TRUE(reg::SetString(Hive::kLocalMachine, kProductKey, u"TessaroData", u"C:\\Data\\Tessaro"));
  // The value just written under the product key replaces the default on this same object.
  EXPECT_EQ(env.GetDataDir(true), u"C:\\Data\\Tessaro");  // read afresh
  EXPECT_TRUE(fs::is_directory(root_.DriveC() / "Data" / "Tessaro"));
  EXPECT_EQ(env.GetDataAppDir(), u"C:\\Data\\Tessaro\\app");
  // GetDataAppDir only appends app to the current data folder and never creates it.
  EXPECT_FALSE(fs::exists(root_.DriveC() / "Data" / "Tessaro" / "app"));
}

TEST_F(ProductEnv, TemporaryFolders) {
  const fs::path temp = root_.DriveC() / "Users" / "tessaro" / "AppData" / "Local" / "Temp";
  // Temp is removed first so that the existence checks show exactly which calls create folders.
  fs::remove_all(temp);
  // GetVendorTempDir(false) names the vendor folder under the local temp folder but leaves the
  // disk alone.
  EXPECT_EQ(GetVendorTempDir(false), u"C:\\Users\\tessaro\\AppData\\Local\\Temp\\Quillon");
  EXPECT_FALSE(fs::exists(temp));
  const WString product = u"C:\\Users\\tessaro\\AppData\\Local\\Temp\\Quillon\\Tessaro\\";
  struct Case {
    int32_t index;
    const char16_t* sub;
  } cases[] = {
      {kTempInstallResources, u"install-resources"}, {kTempRoot, u""}, {kTempTips, u"resources\\tips"},
      {kTempModeMaps, u"mode-maps"}, {kTempCache, u"cache"}, {kTempBootAnimation, u"boot-animation"},
      {kTempCaton, u"caton"}, {kTempCrash, u"crash"}, {kTempVm, u"vm"},
  };
  // kTempRoot's empty suffix leaves the product folder with its trailing backslash, and kTempTips
  // nests two folders deep.
  for (const Case& c : cases) EXPECT_EQ(GetProductTempDir(c.index), product + c.sub) << c.index;
  // Always created, parents included.
  EXPECT_TRUE(fs::is_directory(temp / "Quillon" / "Tessaro" / "install-resources"));
  EXPECT_TRUE(fs::is_directory(temp / "Quillon" / "Tessaro" / "resources" / "tips"));
}

TEST(ProductPaths, InstallRootAndDevicePaths) {
  struct Case {
    const char16_t* folder;
    const char16_t* root;
  } roots[] = {
      {u"C:\\Games\\Tessaro\\Application\\2.1.0.5", u"C:\\Games\\Tessaro"},
      {u"C:\\Games\\Tessaro\\APPLICATION", u"C:\\Games\\Tessaro"},
      {u"C:\\Games\\Tessaro\\2.1.0.5", u"C:\\Games\\Tessaro"},
      {u"C:\\Games\\Tessaro\\2.1.0.5-beta", u"C:\\Games\\Tessaro"},   // after the fourth number: not looked at
      {u"C:\\Games\\Tessaro\\ 2.+1.0.-5", u"C:\\Games\\Tessaro"},      // blanks and signs, as the scanner takes them
      {u"C:\\Games\\Tessaro\\2.1.0", u"C:\\Games\\Tessaro\\2.1.0"},
      {u"C:\\Games\\Tessaro\\v2.1.0.5", u"C:\\Games\\Tessaro\\v2.1.0.5"},
      {u"C:\\Games\\Tessaro\\2.1..0.5", u"C:\\Games\\Tessaro\\2.1..0.5"},
      {u"C:\\Games\\Tessaro\\Applications", u"C:\\Games\\Tessaro\\Applications"},
      {u"C:\\Games\\Tessaro\\2.1.0.5\\Application", u"C:\\Games\\Tessaro\\2.1.0.5"},  // only in that order
  };
  // Paths are converted to UTF-8 only so that the failure message can print them.
  for (const Case& c : roots) EXPECT_EQ(InstallRootFromModuleDir(c.folder), c.root) << platform::Utf16ToUtf8(c.folder);

  struct Device {
    const char16_t* path;
    const char16_t* normal;
  } devices[] = {
      {u"\\\\?\\C:\\Games\\Tessaro", u"C:\\Games\\Tessaro"},
      {u"\\\\.\\C:\\Games\\Tessaro", u"C:\\Games\\Tessaro"},
      {u"C:\\Games\\Tessaro", u"C:\\Games\\Tessaro"},
      {u"C:/Games/./x/../Tessaro", u"C:\\Games\\Tessaro"},
      {u"", u""},
  };
  for (const Device& d : devices) EXPECT_EQ(NormalizeDevicePath(d.path), d.normal) << platform::Utf16ToUtf8(d.path);
}

}  // namespace base
