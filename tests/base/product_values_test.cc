#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "base/fake_clock.h"
#include "base/product_env.h"
#include "base/registry.h"
#include "base/user_folders.h"
#include "platform/registry/registry.h"
#include "tests/support/temp_machine_root.h"

namespace base {

using platform::WString;
using platform::WStringView;

namespace fs = std::filesystem;
using reg::Hive;

namespace {

// The product key, with the Env subkey below it that the marker-aware string reads use.
constexpr const char16_t* kPk = u"SOFTWARE\\Quillon\\Tessaro";
constexpr const char16_t* kEnv = u"SOFTWARE\\Quillon\\Tessaro\\Env";

// A value of any type, stored as given, optionally in the 32-bit view.
void PutRaw(platform::Hive hive, WStringView key, WStringView name, uint32_t type, const void* bytes, uint32_t size,
            uint32_t view = 0) {
  platform::RegKey k;
  // ASSERT_* in a void helper returns only from the helper; the calling test carries on after a
  // failure. The view flag is ORed into the access mask, so kKeyWow64_32Key selects the 32-bit
  // view.
  ASSERT_EQ(k.Create(hive, key, platform::kKeyAllAccess | view).error(), 0u);
  ASSERT_EQ(k.SetValue(name, type, bytes, size).error(), 0u);
}

void PutDword(platform::Hive hive, WStringView key, WStringView name, uint32_t value, uint32_t view = 0) {
  // Exactly four bytes with the DWORD type; the channel read ignores this type, while the supply
  // id requires it.
  PutRaw(hive, key, name, platform::kRegDword, &value, 4, view);
}

// An empty optional writes nothing, so a case can leave a hive without the value; an empty string
// is still written as a value.
void PutString(Hive hive, WStringView key, WStringView name, const std::optional<WString>& value) {
  if (value) {
    ASSERT_TRUE(reg::SetString(hive, key, name, *value));
  }
}

// Same rule as PutString: nullopt leaves the value absent in that hive.
void PutQword(Hive hive, WStringView key, WStringView name, const std::optional<uint64_t>& value) {
  if (value) {
    ASSERT_TRUE(reg::SetQword(hive, key, name, *value));
  }
}

class ProductValues : public ::testing::Test {
 protected:
  ProductValues() {
    ClearUserFolderCacheForTesting();
    // Named in the constructor, so every test starts with the product known and its keys
    // resolvable.
    env_.Init(u"Tessaro");
  }
  ~ProductValues() override { ClearUserFolderCacheForTesting(); }
  void DenyWrites(const char* hive) {
    // Denies writes to the whole vendor tree of one hive; later tests lift it by describing
    // registry_deny as null.
    root_.DescribeMachine({{"registry_deny", {{{"hive", hive}, {"key", "SOFTWARE\\Quillon"}, {"access", "write"}}}}});
  }
  testing_support::TempMachineRoot root_;
  MultiInst env_;
};

}  // namespace

TEST_F(ProductValues, VersionReadsAndTheirDefault) {
  struct Case {
    std::optional<WString> hklm, hkcu;
    WString main, component;
  } cases[] = {
      {u"2.1.0.5", u"3.0.0.0", u"2.1.0.5", u"2.1.0.5"},
      {u"1.0.0.0", u"3.0.0.0", u"3.0.0.0", u"3.0.0.0"},  // a stored "1.0.0.0" is no version
      {std::nullopt, u"3.0.0.0", u"3.0.0.0", u"3.0.0.0"},
      {std::nullopt, std::nullopt, u"1.0.0.0", u"1.0.0.0"},
      {u"", u"2.0.0.1", u"", u"2.0.0.1"},  // the main version keeps an empty text, a component's falls through
      {u"", std::nullopt, u"", u"1.0.0.0"},
  };
  for (const Case& c : cases) {
    // Both hives are wiped, and the box tree too, because the box component keeps its key outside
    // the product tree.
    reg::DeleteKeyTree(Hive::kLocalMachine, u"SOFTWARE\\Quillon");
    reg::DeleteKeyTree(Hive::kCurrentUser, u"SOFTWARE\\Quillon");
    reg::DeleteKeyTree(Hive::kLocalMachine, u"SOFTWARE\\TessaroBox");
    reg::DeleteKeyTree(Hive::kCurrentUser, u"SOFTWARE\\TessaroBox");
    PutString(Hive::kLocalMachine, kPk, u"Version", c.hklm);
    PutString(Hive::kCurrentUser, kPk, u"Version", c.hkcu);
    EXPECT_EQ(env_.GetMainVersion(), c.main) << platform::Utf16ToUtf8(c.hklm.value_or(u"(none)"));
    // The same row is replayed for three components, each under the key GetRegKey gives it.
    for (int32_t type : {kComponentApplication, kComponentBox, kComponentOrbitto}) {
      PutString(Hive::kLocalMachine, env_.GetRegKey(type), u"Version", c.hklm);
      PutString(Hive::kCurrentUser, env_.GetRegKey(type), u"Version", c.hkcu);
      EXPECT_EQ(env_.ReadComponentVersion(type), c.component) << type;
      // The Get and Read forms are expected to agree on every row.
      EXPECT_EQ(env_.GetComponentVersion(type), c.component) << type;
    }
  }
}

TEST_F(ProductValues, SetMainVersionWritesBothHivesAndWaitsOnTheClock) {
  base::FakeClock clock;
  // With auto-advance, elapsed fake time counts the pauses the setter takes, so durations can be
  // compared exactly.
  clock.SetAutoAdvance(true);
  // Routes the code's clock reads to the fake clock for the rest of the test.
  base::ScopedClockOverride use(clock);
  const auto start = clock.Now();

  EXPECT_FALSE(env_.SetMainVersion(u"1.0.0.0"));
  EXPECT_FALSE(env_.SetMainVersion(u""));
  // The none default coming back shows that neither refused version reached HKLM.
  EXPECT_EQ(reg::GetString(Hive::kLocalMachine, kPk, u"Version", u"none"), u"none");
  EXPECT_EQ(clock.Now(), start);

  EXPECT_TRUE(env_.SetMainVersion(u"2.1.0.5"));
  EXPECT_EQ(reg::GetString(Hive::kLocalMachine, kPk, u"Version", u""), u"2.1.0.5");
  EXPECT_EQ(reg::GetString(Hive::kCurrentUser, kPk, u"Version", u""), u"2.1.0.5");
  EXPECT_EQ(clock.Now() - start, std::chrono::milliseconds(500));  // one attempt: the wait between the hives
}

TEST_F(ProductValues, SetMainVersionReadsBackThroughHkcuWhenHklmIsNotWritable) {
  base::FakeClock clock;
  clock.SetAutoAdvance(true);
  base::ScopedClockOverride use(clock);
  const auto start = clock.Now();
  DenyWrites("HKLM");
  EXPECT_TRUE(env_.SetMainVersion(u"2.1.0.5"));
  EXPECT_EQ(clock.Now() - start, std::chrono::milliseconds(500));
  EXPECT_EQ(reg::GetString(Hive::kCurrentUser, kPk, u"Version", u""), u"2.1.0.5");

  // HKLM holds another version it cannot replace: three attempts, each followed by its pause.
  root_.DescribeMachine({{"registry_deny", nullptr}});
  ASSERT_TRUE(reg::SetString(Hive::kLocalMachine, kPk, u"Version", u"2.0.0.0"));
  DenyWrites("HKLM");
  const auto before = clock.Now();
  EXPECT_FALSE(env_.SetMainVersion(u"3.0.0.0"));
  EXPECT_EQ(clock.Now() - before, std::chrono::milliseconds(3 * (500 + 500)));
  EXPECT_EQ(reg::GetString(Hive::kCurrentUser, kPk, u"Version", u""), u"3.0.0.0");
}

// ClientType is the low 32 bits read as a signed number, HKCU first. A low half of all ones counts
// as absent and moves the read on to HKLM. For example, 0x100000005 gives 5 and 0xFFFFFFFE gives
// -2, and with neither hive holding a value the result is -1.
TEST_F(ProductValues, ClientTypeChannelAndDebugMode) {
  struct Client {
    std::optional<uint64_t> hkcu, hklm;
    int32_t want;
  } clients[] = {
      {std::nullopt, std::nullopt, -1},
      {7, 3, 7},
      {4294967295u, 3, 3},               // all ones in the low half counts as absent
      {0xFFFFFFFFFFFFFFFFull, std::nullopt, -1},
      {0x100000005ull, 3, 5},            // the low 32 bits
      {std::nullopt, 0xFFFFFFFEull, -2},
  };
  for (const Client& c : clients) {
    // DeleteValue touches only HKCU, so the HKLM value is cleared by deleting the key tree
    // instead.
    reg::DeleteValue(kPk, {u"ClientType"});
    reg::DeleteKeyTree(Hive::kLocalMachine, kPk);
    PutQword(Hive::kCurrentUser, kPk, u"ClientType", c.hkcu);
    PutQword(Hive::kLocalMachine, kPk, u"ClientType", c.hklm);
    EXPECT_EQ(env_.GetClientType(), c.want) << c.hkcu.value_or(0) << " " << c.hklm.value_or(0);
  }

  // -1 is stored sign-extended, as all 64 bits set, in both hives.
  EXPECT_TRUE(env_.SetClientType(-1));
  EXPECT_EQ(reg::GetQword(Hive::kLocalMachine, kPk, u"ClientType", 0), 0xFFFFFFFFFFFFFFFFull);
  EXPECT_EQ(reg::GetQword(Hive::kCurrentUser, kPk, u"ClientType", 0), 0xFFFFFFFFFFFFFFFFull);
  DenyWrites("HKLM");
  EXPECT_FALSE(env_.SetClientType(9));
  // HKCU keeping its earlier value shows a refused HKLM write also stops the HKCU write.
  EXPECT_EQ(reg::GetQword(Hive::kCurrentUser, kPk, u"ClientType", 0), 0xFFFFFFFFFFFFFFFFull);  // HKCU untouched
  root_.DescribeMachine({{"registry_deny", nullptr}});

  // ChannelId is read from HKLM only, as the low 32 bits of a QWORD; a missing value or a wrong
  // type gives 2000, and 0x700000007 gives 7.
  struct Channel {
    std::optional<uint64_t> qword;
    std::optional<uint32_t> dword;
    int32_t want;
  } channels[] = {
      {std::nullopt, std::nullopt, 2000},
      {std::nullopt, 5u, 2000},  // REG_DWORD is not the product's number type
      {9, std::nullopt, 9},
      {0x700000007ull, std::nullopt, 7},
  };
  for (const Channel& c : channels) {
    reg::DeleteKeyTree(Hive::kLocalMachine, kPk);
    PutQword(Hive::kLocalMachine, kPk, u"ChannelId", c.qword);
    if (c.dword) PutDword(platform::Hive::kLocalMachine, kPk, u"ChannelId", *c.dword);
    EXPECT_EQ(env_.GetChannelId(), c.want);
  }

  // The expected rule across all six rows: debug mode is on when either hive holds exactly 1.
  struct Debug {
    std::optional<uint64_t> hkcu, hklm;
    bool want;
  } debugs[] = {
      {std::nullopt, std::nullopt, false}, {1, std::nullopt, true}, {2, 1, true},
      {2, 2, false},                       {std::nullopt, 1, true}, {0, 3, false},
  };
  for (const Debug& d : debugs) {
    reg::DeleteKeyTree(Hive::kLocalMachine, kPk);
    reg::DeleteKeyTree(Hive::kCurrentUser, kPk);
    PutQword(Hive::kCurrentUser, kPk, u"api_debug_mode", d.hkcu);
    PutQword(Hive::kLocalMachine, kPk, u"api_debug_mode", d.hklm);
    EXPECT_EQ(env_.IsApiDebugMode(), d.want) << d.hkcu.value_or(99) << " " << d.hklm.value_or(99);
  }
}

// A non-empty HKLM text wins over HKCU, and an empty one falls through to HKCU. DEFAULT_VALUE in
// HKLM, with HKCU absent or also DEFAULT_VALUE, reads as empty. Results come back as UTF-8.
TEST_F(ProductValues, EnvValuesAndTheirMarker) {
  struct Case {
    std::optional<WString> hklm, hkcu;
    std::string want;
  } cases[] = {
      {u"from-hklm", u"from-hkcu", "from-hklm"},
      {std::nullopt, u"from-hkcu", "from-hkcu"},
      {u"", u"from-hkcu", "from-hkcu"},
      {u"DEFAULT_VALUE", std::nullopt, ""},
      {u"DEFAULT_VALUE", u"DEFAULT_VALUE", ""},
      {std::nullopt, std::nullopt, ""},
      {u"\u8bbe\u5907", std::nullopt, "\xe8\xae\xbe\xe5\xa4\x87"},  // returned as UTF-8
  };
  const char16_t* names[] = {u"VWiDioa", u"VPoDioa", u"VMoDioa", u"VOPoDioa"};
  for (const Case& c : cases) {
    reg::DeleteKeyTree(Hive::kLocalMachine, kEnv);
    reg::DeleteKeyTree(Hive::kCurrentUser, kEnv);
    // Kinds 1 to 4 select the four names in order, one-based; kinds 0 and 5 have no name and read
    // as empty.
    for (int kind = 1; kind <= 4; ++kind) {
      PutString(Hive::kLocalMachine, kEnv, names[kind - 1], c.hklm);
      PutString(Hive::kCurrentUser, kEnv, names[kind - 1], c.hkcu);
      EXPECT_EQ(env_.GetDioaValue(kind), c.want) << kind;
    }
    EXPECT_EQ(env_.ReadEnvValue(u"VWiDioa"), c.want);
  }
  EXPECT_EQ(env_.GetDioaValue(0), "");
  EXPECT_EQ(env_.GetDioaValue(5), "");

  // MsSdkDownRet: HKLM only, no marker.
  MultiInst::Instance().Init(u"Tessaro");
  ASSERT_TRUE(reg::SetString(Hive::kCurrentUser, kEnv, u"MsSdkDownRet", u"user"));
  // The HKCU value is ignored because only HKLM is read.
  EXPECT_EQ(GetMsSdkDownRet(), "");
  ASSERT_TRUE(reg::SetString(Hive::kLocalMachine, kEnv, u"MsSdkDownRet", u"DEFAULT_VALUE"));
  EXPECT_EQ(GetMsSdkDownRet(), "DEFAULT_VALUE");
}

TEST_F(ProductValues, WritesAndHkcuOnlyValues) {
  // The UTF-8 argument is stored as UTF-16 text in HKLM only, as the two checks below confirm.
  EXPECT_TRUE(env_.SetExperimentId("exp-\xe5\xae\x89"));
  EXPECT_EQ(reg::GetString(Hive::kLocalMachine, kPk, u"ExperimentId", u""), u"exp-\u5b89");
  EXPECT_EQ(reg::GetString(Hive::kCurrentUser, kPk, u"ExperimentId", u"none"), u"none");

  const WString emulator = WString(kPk) + u"\\TessaroEmulator";
  ASSERT_TRUE(reg::SetQword(Hive::kLocalMachine, emulator, u"AppStoreLaunchTime", 5));
  // The HKLM value 5 is ignored: only the HKCU value under the emulator key counts, so this reads
  // 0 until HKCU holds one.
  EXPECT_EQ(env_.GetAppStoreLaunchTime(), 0u);
  ASSERT_TRUE(reg::SetQword(Hive::kCurrentUser, emulator, u"AppStoreLaunchTime", 1714550400123ull));
  EXPECT_EQ(env_.GetAppStoreLaunchTime(), 1714550400123ull);
}

// data.vdi yields 0 whatever else is present. Otherwise system.vhd adds 1 and data.vhd adds 2, in
// any letter case, so both together give 3. An empty folder or unknown files give -1.
TEST_F(ProductValues, VirtualDisksAndApplicationFiles) {
  const fs::path image = root_.DriveC() / "Program Files" / "Quillon" / "Tessaro" / "Image";
  struct Case {
    std::vector<const char*> files;
    int32_t want;
  } cases[] = {
      {{}, -1},
      {{"data.vdi"}, 0},
      {{"system.vdi", "data.vdi"}, 0},
      {{"system.vhd"}, 1},
      {{"data.vhd"}, 2},
      {{"SYSTEM.VHD", "data.vhd"}, 3},
      {{"other.vhd"}, -1},
  };
  EXPECT_EQ(env_.GetVirtualDiskInfo(), -1);  // no folder at all
  for (const Case& c : cases) {
    // The folder is rebuilt per case so that files from earlier rows do not pile up.
    fs::remove_all(image);
    fs::create_directories(image);
    for (const char* f : c.files) std::ofstream(image / f) << "disk";
    EXPECT_EQ(env_.GetVirtualDiskInfo(), c.want) << c.files.size();
  }

  // An empty list counts as all present, and one missing name fails the whole check.
  EXPECT_TRUE(AllPathsExist(u"C:\\Program Files", {}));
  EXPECT_TRUE(AllPathsExist(u"C:\\", {u"Program Files", u"Users"}));
  EXPECT_FALSE(AllPathsExist(u"C:\\", {u"Program Files", u"nothing", u"Users"}));

  const fs::path app = root_.DriveC() / "Program Files" / "Quillon" / "Tessaro" / "Application";
  fs::create_directories(app / "1.0.0.0");
  std::ofstream(app / "1.0.0.0" / "Tessaro.exe") << "x";
  std::ofstream(app / "1.0.0.0" / "TessaroEmulator.exe") << "x";
  EXPECT_EQ(env_.GetComponentVersionDir(kComponentApplication, false), u"C:\\Program Files\\Quillon\\Tessaro\\Application\\1.0.0.0");
  EXPECT_FALSE(env_.HasApplicationFiles());  // no version recorded, whatever the folder holds

  ASSERT_TRUE(reg::SetString(Hive::kLocalMachine, env_.GetRegKey(kComponentApplication), u"Version", u"2.1.0.5"));
  fs::create_directories(app / "2.1.0.5");
  std::ofstream(app / "2.1.0.5" / "Tessaro.exe") << "x";
  // One of the two executables is not enough; both must sit in the recorded version's folder.
  EXPECT_FALSE(env_.HasApplicationFiles());
  std::ofstream(app / "2.1.0.5" / "TessaroEmulator.exe") << "x";
  EXPECT_TRUE(env_.HasApplicationFiles());
}

TEST_F(ProductValues, ComponentVersionFolders) {
  // Each component gets the version 4.0.0.N in HKCU, with N its own number, so 13 is stored as
  // 4.0.0.13.
  for (int32_t type : {1, 3, 4, 6, 13, 201}) {
    ASSERT_TRUE(reg::SetString(Hive::kCurrentUser, env_.GetRegKey(type), u"Version", u"4.0.0." + platform::Utf8ToUtf16(std::to_string(type))));
  }
  const WString ip = u"C:\\Program Files\\Quillon\\Tessaro";
  struct Case {
    int32_t type;
    WString dir;
  } cases[] = {
      {1, ip + u"\\Application\\4.0.0.1"}, {3, ip + u"\\Image\\4.0.0.3"},     {4, ip + u"\\TzrkRuntime\\4.0.0.4"},
      {6, ip + u"\\KXApplet\\4.0.0.6"},     {13, ip + u"\\\\4.0.0.13"},         {201, ip + u"\\Orbitto\\4.0.0.201"},
      {2, u"C:\\Program Files\\TessaroBox"}, {5, ip + u"\\JWGamer"},            {12, ip + u"\\UlvarEngine"},
      {0, u""},                              {7, u""},                          {9, u""},
  };
  // Components 1, 3, 4, 6, 13 and 201 append their version to their folder, and 13's folder
  // already ends in a backslash, hence the doubled one. Components 2, 5 and 12 keep their plain
  // folder, and 0, 7 and 9 give empty text.
  for (const Case& c : cases) EXPECT_EQ(env_.GetComponentVersionDir(c.type, false), c.dir) << c.type;
  // With true the version folder is also created on disk.
  EXPECT_EQ(env_.GetComponentVersionDir(kComponentImage, true), ip + u"\\Image\\4.0.0.3");
  EXPECT_TRUE(fs::is_directory(root_.DriveC() / "Program Files" / "Quillon" / "Tessaro" / "Image" / "4.0.0.3"));
}

TEST_F(ProductValues, SupplyIdIsADwordOfThe32BitView) {
  const WString key = u"SOFTWARE\\Quillon\\Crenvale";
  // Read only as a DWORD from the 32-bit view of HKLM; anything else gives nullopt.
  EXPECT_FALSE(GetSupplyId().has_value());
  PutDword(platform::Hive::kLocalMachine, key, u"SupplyId", 77);  // the 64-bit view only
  EXPECT_FALSE(GetSupplyId().has_value());
  uint64_t wide = 77;
  // A QWORD in the right view is still refused because of its type.
  PutRaw(platform::Hive::kLocalMachine, key, u"SupplyId", platform::kRegQword, &wide, 8, platform::kKeyWow64_32Key);
  EXPECT_FALSE(GetSupplyId().has_value());
  PutDword(platform::Hive::kLocalMachine, key, u"SupplyId", 0, platform::kKeyWow64_32Key);
  // Zero is a real value, distinct from absent.
  EXPECT_EQ(GetSupplyId(), 0u);
  PutDword(platform::Hive::kLocalMachine, key, u"SupplyId", 2102000004, platform::kKeyWow64_32Key);
  EXPECT_EQ(GetSupplyId(), 2102000004u);
}

TEST_F(ProductValues, VdiImageDiscTypeIsKeptOnceItExists) {
  MultiInst::Instance().Init(u"Tessaro");
  // Resetting here and at the end keeps a kept value from passing between tests in the same
  // process.
  ResetVdiImageDiscTypeForTesting();
  EXPECT_EQ(GetVdiImageDiscType(), 0);
  // Reading 0 twice, then 2 once the value exists, shows an absent value is read again on each
  // call rather than kept.
  EXPECT_EQ(GetVdiImageDiscType(), 0);
  ASSERT_TRUE(reg::SetQword(Hive::kLocalMachine, kPk, u"VDIImageDiscType", 2));
  EXPECT_EQ(GetVdiImageDiscType(), 2);
  ASSERT_TRUE(reg::SetQword(Hive::kLocalMachine, kPk, u"VDIImageDiscType", 5));
  // Once a value has been found it is kept, so the later write of 5 is not seen.
  EXPECT_EQ(GetVdiImageDiscType(), 2);
  ResetVdiImageDiscTypeForTesting();
}

}  // namespace base
