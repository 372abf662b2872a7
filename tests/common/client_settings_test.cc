/*
 * Checks the client-setting default tables, and the functions that read and write the app-store
 * auto-start and pre-download switches, against a temporary machine root. Reads fall back to 1
 * when a value is absent or is not an 8-byte qword. Each switch is looked up only in its own hive.
 * Writing the store switch stores it in the machine hive and sets a per-user mark once. A machine
 * write that is refused is reported as false, while a refused mark does not stop the write.
 */
#include "common/client_settings.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <nlohmann/json.hpp>

#include "base/product_env.h"
#include "base/registry.h"
#include "tests/support/registry_values.h"
#include "tests/support/temp_machine_root.h"

using base::reg::Hive;
using testing_support::LittleEndian;
using testing_support::PutRaw;

namespace common {

namespace {

// Both switch names are written under this one path in whichever hive a case names, so the hive
// alone decides which getter sees them.
constexpr char16_t kSettingsKey[] = u"SOFTWARE\\Quillon\\Tessaro\\Settings\\TessaroSettings";
constexpr char16_t kMarkKey[] = u"SOFTWARE\\Quillon\\Tessaro\\Mark";
// Value name of the per-user mark, kept under kMarkKey in the current-user hive.
constexpr char16_t kMark[] = u"bugfix.switch.autostart.mark";

class ClientSettings : public ::testing::Test {
 protected:
  // root_ is built before this body runs, so the product name is set up inside each test's own
  // temporary machine.
  ClientSettings() { base::MultiInst::Instance().Init(u"Tessaro"); }
  testing_support::TempMachineRoot root_;
};

TEST(ClientSettingDefaults, TablesHoldTheProductDefaults) {
  // Pinning the count means any default setting added or dropped must show up here.
  EXPECT_EQ(DefaultClientSettings().size(), 15u);
  EXPECT_EQ(DefaultClientSettings().at("PreDownloadSwitch"), 1);
  EXPECT_EQ(DefaultClientSettings().at("AppStoreCloseOption"), 0);
  EXPECT_EQ(DefaultClientSettings().at("AiHotKeyOption"), 1);
  EXPECT_EQ(DefaultClientTextSettings().at(u"DisableAppNotificationList"), u"[]");
  EXPECT_EQ(DefaultAutoStartSwitches().size(), 2u);
  EXPECT_EQ(DefaultAutoStartSwitches().at("AppStoreAutoStartSwitch"), 1);
  EXPECT_EQ(DefaultAutoStartSwitches().at("VelmoraAutoStartSwitch"), 1);
  EXPECT_THROW(DefaultClientSettings().at("NoSuchSetting"), std::out_of_range);
}

TEST_F(ClientSettings, SwitchesReadTheirOwnHiveWithDefaultOne) {
  using testing_support::Bytes;
  // Each case writes both value names with one type and payload into one hive. The other hive
  // stays empty, so the switch kept there reads its default of 1.
  struct Case {
    const char* name;
    Hive hive;
    uint32_t type;
    Bytes data;
    int32_t store_switch;  // AppStoreAutoStartSwitch, stored in the machine hive
    int32_t pre_download;  // PreDownloadSwitch, stored in the user hive
  } cases[] = {
      {"machine: qword 0", Hive::kLocalMachine, platform::kRegQword, LittleEndian(0, 8), 0, 1},
      {"machine: qword 5", Hive::kLocalMachine, platform::kRegQword, LittleEndian(5, 8), 5, 1},
      {"machine: dword 0", Hive::kLocalMachine, platform::kRegDword, LittleEndian(0, 4), 1, 1},
      {"machine: 4-byte qword", Hive::kLocalMachine, platform::kRegQword, LittleEndian(0, 4), 1, 1},
      {"user: qword 0", Hive::kCurrentUser, platform::kRegQword, LittleEndian(0, 8), 1, 0},
      {"user: text", Hive::kCurrentUser, platform::kRegSz, testing_support::Utf16Le(u"0"), 1, 1},
  };
  // With nothing written, both switches read 1.
  EXPECT_EQ(GetAppStoreAutoStartSwitch(), 1);
  EXPECT_EQ(GetPreDownloadSwitch(), 1);
  for (const Case& c : cases) {
    // A root per case starts each case from an empty registry. The user-hive case expects the
    // store switch back at 1, although earlier cases wrote it to the machine hive.
    testing_support::TempMachineRoot root;
    for (const char16_t* name : {u"AppStoreAutoStartSwitch", u"PreDownloadSwitch"}) {
      ASSERT_EQ(PutRaw(c.hive, kSettingsKey, name, c.type, c.data), 0u) << c.name;
    }
    EXPECT_EQ(GetAppStoreAutoStartSwitch(), c.store_switch) << c.name;
    EXPECT_EQ(GetPreDownloadSwitch(), c.pre_download) << c.name;
  }
}

TEST_F(ClientSettings, SettingTheStoreSwitchMarksTheUserOnceAndWritesEveryTime) {
  // Only a state of 1 is stored as 1; 2, -1 and 0 are all stored as 0, and every call reports
  // success.
  struct Step {
    int32_t state;
    uint64_t stored;
  } steps[] = {{2, 0}, {1, 1}, {-1, 0}, {0, 0}, {1, 1}};
  for (const Step& s : steps) {
    EXPECT_TRUE(SetAppStoreAutoStartSwitch(s.state));
    EXPECT_EQ(base::reg::GetQword(Hive::kLocalMachine, kSettingsKey, u"AppStoreAutoStartSwitch", 99), s.stored)
        << s.state;
    EXPECT_EQ(base::reg::GetQword(Hive::kCurrentUser, kMarkKey, kMark, 0), 1u) << s.state;
    // The mark is left alone once set.
    ASSERT_TRUE(base::reg::SetQword(Hive::kCurrentUser, kMarkKey, kMark, 7));
    SetAppStoreAutoStartSwitch(s.state);
    EXPECT_EQ(base::reg::GetQword(Hive::kCurrentUser, kMarkKey, kMark, 0), 7u) << s.state;
    // Restoring 1 lets the next step's check see the mark exactly as the call left it.
    ASSERT_TRUE(base::reg::SetQword(Hive::kCurrentUser, kMarkKey, kMark, 1));
  }
}

TEST_F(ClientSettings, SwitchIsWrittenEvenWhenTheMarkCannotBe) {
  // The user's hive refuses the mark's key; the machine's switch is still written.
  root_.DescribeMachine(
      {{"registry_deny", nlohmann::json::array({{{"hive", "HKCU"}, {"key", "SOFTWARE\\Quillon\\Tessaro"}, {"access", "write"}}})}});
  EXPECT_TRUE(SetAppStoreAutoStartSwitch(1));
  EXPECT_EQ(base::reg::GetQword(Hive::kLocalMachine, kSettingsKey, u"AppStoreAutoStartSwitch", 99), 1u);
  // The denied key leaves the mark unwritten, so the read gives its default of 0.
  EXPECT_EQ(base::reg::GetQword(Hive::kCurrentUser, kMarkKey, kMark, 0), 0u);
}

TEST_F(ClientSettings, ASwitchThatCannotBeWrittenIsToldToTheCaller) {
  root_.DescribeMachine(
      {{"registry_deny", nlohmann::json::array({{{"hive", "HKLM"}, {"key", "SOFTWARE\\Quillon"}, {"access", "write"}}})}});
  EXPECT_FALSE(SetAppStoreAutoStartSwitch(1));
  // Denying write on the parent key keeps the value from being created, so the read gives back its
  // 99 default.
  EXPECT_EQ(base::reg::GetQword(Hive::kLocalMachine, kSettingsKey, u"AppStoreAutoStartSwitch", 99), 99u);
}

}  // namespace

}  // namespace common
