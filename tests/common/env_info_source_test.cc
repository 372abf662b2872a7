/*
 * Tests GetEnvInfo. It mixes a machine part made once per process (disk size, guid, locale) with
 * values it reads again on every call from the registry, the described locale and the running
 * processes. The fixture clears both the env-info cache and the machine-info cache before and
 * after each test, so no test sees facts cached by an earlier one. Each test describes a temporary
 * machine root, then compares GetEnvInfo against fallbacks, registry values or
 * base::GetMachineInfo.
 */
#include "common/env_info_source.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <nlohmann/json.hpp>

#include "base/machine_info.h"
#include "base/product_env.h"
#include "base/registry.h"
#include "platform/core/host_path.h"
#include "tests/base/drive_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/described_cpu.h"
#include "tests/support/temp_machine_root.h"

namespace common {

namespace fs = std::filesystem;

}  // namespace common

using base::reg::Hive;

namespace common {

namespace {

constexpr char16_t kProductKey[] = u"SOFTWARE\\Quillon\\Tessaro";
constexpr char16_t kClientSettingsKey[] = u"SOFTWARE\\Quillon\\Tessaro\\Settings\\TessaroSettings";
// The creation time of this folder becomes zqv_install_time.
constexpr char16_t kInstallPath[] = u"C:\\Program Files\\Quillon\\Tessaro";

class EnvInfoSource : public ::testing::Test {
 protected:
  // The instance is initialised before any GetEnvInfo call, and both caches are cleared so the
  // first call rebuilds the machine part.
  EnvInfoSource() {
    base::MultiInst::Instance().Init(u"Tessaro");
    ResetStaticEnvInfoForTesting();
    base::ResetMachineInfoForTesting();
  }
  ~EnvInfoSource() override {
    ResetStaticEnvInfoForTesting();
    base::ResetMachineInfoForTesting();
  }
  testing_support::TempMachineRoot root_;
};

TEST_F(EnvInfoSource, FreshMachineGivesTheFallbacks) {
  // A locale with a language only gives region "DEFAULT_VALUE", while "zh-cn" in the next test
  // gives "CN".
  root_.DescribeMachine({{"locale", "zh"}});  // no country
  const data::EnvInfo info = GetEnvInfo();
  EXPECT_EQ(info.client_type, -1);
  EXPECT_EQ(info.oem_type, 0);
  EXPECT_EQ(info.is_auto_pre_download, 1);
  EXPECT_EQ(info.is_open_market, 0);
  EXPECT_EQ(info.udex_version, "1.0.0.0");
  EXPECT_EQ(info.velmora_version, "1.0.0.0");
  EXPECT_EQ(info.image_version, "1.0.0.0");
  EXPECT_EQ(info.main_version, "1.0.0.0");
  EXPECT_EQ(info.media_channel, "2000");
  EXPECT_EQ(info.region, "DEFAULT_VALUE");
  EXPECT_EQ(info.login_openid, "");
  EXPECT_EQ(info.login_type, "");
  EXPECT_EQ(info.vorla, "");
  EXPECT_EQ(info.graphics_model, "");
  EXPECT_EQ(info.graphics_vendor, "UNKNOWN");
  EXPECT_EQ(info.zqv_install_time, 0u);  // the install folder does not exist
  EXPECT_EQ(info.zqv_open_time, 0u);
  EXPECT_EQ(info.is_support_hyperv, 1);
  // Even with nothing recorded, the guid is 32 lowercase hex digits.
  EXPECT_TRUE(std::regex_match(info.guid, std::regex("[0-9a-f]{32}"))) << info.guid;
  const base::MachineInfo& machine = base::GetMachineInfo();
  // These hardware fields are copied from the machine info rather than read on their own.
  EXPECT_EQ(info.cpu_core_number, machine.logical_processors);
  EXPECT_EQ(info.physical_memory, machine.memory_gib);
  EXPECT_EQ(info.architecture, machine.architecture);
  EXPECT_EQ(info.architecture_machine, machine.native_architecture);
  EXPECT_EQ(info.cpu_vendor, machine.cpu_vendor);
  EXPECT_EQ(info.cpu_model, machine.cpu_brand);
  EXPECT_EQ(info.system_version, machine.os_version);
}

TEST_F(EnvInfoSource, RegistryValuesAreReadOnEveryCall) {
  root_.DescribeMachine({{"locale", "zh-cn"}});
  ASSERT_TRUE(base::reg::SetQword(Hive::kLocalMachine, kProductKey, u"ChannelId", 1000282146));
  // PreDownloadSwitch 0 in the machine hive leaves is_auto_pre_download at 1. The same value in
  // the user hive turns it to 0.
  ASSERT_TRUE(base::reg::SetQword(Hive::kLocalMachine, kClientSettingsKey, u"PreDownloadSwitch", 0));  // not the user's
  ASSERT_TRUE(base::reg::SetString(Hive::kLocalMachine, kProductKey, u"Version", u"3.0.90.0"));
  ASSERT_TRUE(base::reg::SetString(Hive::kLocalMachine, u"SOFTWARE\\TessaroBox", u"Version", u"7.1.0.2"));
  ASSERT_TRUE(base::reg::SetString(Hive::kLocalMachine, u"SOFTWARE\\Quillon\\Tessaro\\TessaroEmulator", u"Version",
                                   u"3.0.90.1"));
  ASSERT_TRUE(base::reg::SetString(Hive::kCurrentUser, u"SOFTWARE\\Quillon\\Tessaro\\Image", u"Version", u"5.0.0.9"));
  ASSERT_TRUE(base::reg::SetQword(Hive::kCurrentUser, kProductKey, u"ClientType", 3));
  ASSERT_TRUE(base::reg::SetQword(Hive::kCurrentUser, u"SOFTWARE\\Quillon\\Tessaro\\TessaroEmulator",
                                  u"AppStoreLaunchTime", 1700000000));
  data::EnvInfo info = GetEnvInfo();
  EXPECT_EQ(info.media_channel, "1000282146");
  EXPECT_EQ(info.is_auto_pre_download, 1);
  EXPECT_EQ(info.main_version, "3.0.90.0");
  EXPECT_EQ(info.udex_version, "7.1.0.2");
  EXPECT_EQ(info.velmora_version, "3.0.90.1");
  EXPECT_EQ(info.image_version, "5.0.0.9");
  EXPECT_EQ(info.client_type, 3);
  EXPECT_EQ(info.zqv_open_time, 1700000000u);
  EXPECT_EQ(info.region, "CN");
  EXPECT_EQ(info.locale, "zh-cn");

  ASSERT_TRUE(base::reg::SetQword(Hive::kCurrentUser, kClientSettingsKey, u"PreDownloadSwitch", 0));
  ASSERT_TRUE(base::reg::SetQword(Hive::kLocalMachine, kProductKey, u"ChannelId", 2102000004));
  // Region follows the new locale ("US") because it is read on each call. The locale field keeps
  // "zh-cn" from the first call.
  root_.DescribeMachine({{"locale", "en-us"}});
  info = GetEnvInfo();
  EXPECT_EQ(info.is_auto_pre_download, 0);
  EXPECT_EQ(info.media_channel, "2102000004");
  EXPECT_EQ(info.region, "US");
  EXPECT_EQ(info.locale, "zh-cn");  // the machine part was made on the first call
}

// The disk size from the first call is kept after the drive changes from 30000 to 90000 MB.
// BuildStaticEnvInfo hands back the same object each time, and only the reset makes the next call
// see 90000.
TEST_F(EnvInfoSource, MachinePartIsMadeOnce) {
  testing_support::DescribeDrives(root_, {{"C", {{"bus", "sata"}, {"free_mb", 30000}}}});
  const data::EnvInfo first = GetEnvInfo();
  EXPECT_EQ(first.max_disk_size, testing_support::MB(30000));
  testing_support::DescribeDrives(root_, {{"C", {{"bus", "sata"}, {"free_mb", 90000}}}});
  const data::EnvInfo second = GetEnvInfo();
  EXPECT_EQ(second.max_disk_size, first.max_disk_size);
  EXPECT_EQ(second.guid, first.guid);
  EXPECT_EQ(&BuildStaticEnvInfo(), &BuildStaticEnvInfo());

  ResetStaticEnvInfoForTesting();
  EXPECT_EQ(GetEnvInfo().max_disk_size, testing_support::MB(90000));
}

TEST_F(EnvInfoSource, NoUsableDriveGivesNoDiskSize) {
  // A FAT32 drive is not counted, so with no other drive the size is 0.
  testing_support::DescribeDrives(root_, {{"C", {{"file_system", "FAT32"}, {"free_mb", 30000}}}});
  EXPECT_EQ(GetEnvInfo().max_disk_size, 0u);
}

// The creation time is universal time: a folder made in summer reads the same whatever the zone.
TEST_F(EnvInfoSource, InstallTimeIsTheFolderCreationInUtcSeconds) {
  // The folder must exist: without it the install time is 0, as the fresh-machine test shows.
  fs::create_directories(*platform::ToHostPath(kInstallPath));
  const char* previous_tz = std::getenv("TZ");
  // The value is copied because setenv may invalidate the pointer getenv returned.
  const std::string saved = previous_tz ? previous_tz : "";
  struct Case {
    const char* created;
    uint64_t seconds;
  } cases[] = {{"2024-07-01T08:00:00Z", 1719820800}, {"2024-01-15T23:30:00Z", 1705361400}};
  for (const char* zone : {"UTC", "Europe/Berlin", "America/New_York", "Asia/Shanghai"}) {
    ::setenv("TZ", zone, 1);
    ::tzset();
    for (const Case& c : cases) {
      root_.DescribeMachine({{"file_creation_times", {{"C:\\Program Files\\Quillon\\Tessaro", c.created}}}});
      EXPECT_EQ(GetEnvInfo().zqv_install_time, c.seconds) << zone << " " << c.created;
    }
  }
  // TZ is restored, or unset if it had no value, so later tests do not run in the last zone.
  if (previous_tz) ::setenv("TZ", saved.c_str(), 1); else ::unsetenv("TZ");
  ::tzset();
}

TEST_F(EnvInfoSource, RunningStoreIsSeen) {
  const fs::path folder = root_.dir() / "programs";
  fs::create_directories(folder);
  const fs::path store = folder / "Tessaro.exe";
  // A copy of sleep under the store's file name runs for 30 seconds. is_open_market is 1 while it
  // runs and 0 after Kill and Wait.
  fs::copy_file("/bin/sleep", store);
  std::unique_ptr<testing_support::ChildProcess> child = testing_support::ChildProcess::Spawn({store.string(), "30"});
  ASSERT_TRUE(child);
  EXPECT_EQ(GetEnvInfo().is_open_market, 1);
  child->Kill();
  child->Wait();
  EXPECT_EQ(GetEnvInfo().is_open_market, 0);
}

// Tests run side by side, each in its own machine root: a store another root runs is not this
// machine's.
TEST_F(EnvInfoSource, AStoreRunningInAnotherMachineRootIsNotSeen) {
  const fs::path folder = root_.dir() / "programs";
  fs::create_directories(folder);
  const fs::path store = folder / "Tessaro.exe";
  fs::copy_file("/bin/sleep", store);
  // The child gets a machine root variable pointing at another folder, so its process must not
  // count for this root.
  std::unique_ptr<testing_support::ChildProcess> child = testing_support::ChildProcess::Spawn(
      {store.string(), "30"}, {"TESSARO_SYSROOT=" + root_.dir().string() + "-another"});
  ASSERT_TRUE(child);
  EXPECT_EQ(GetEnvInfo().is_open_market, 0);
  child->Kill();
  child->Wait();
}

// vt_state and hyperv_state depend on the CPU vendor, VMX, Hyper-V and the OS version. Another
// vendor on Windows 10 gives vt -1. Windows 7 without VMX gives 0 and 0, and with VMX gives -1.
TEST_F(EnvInfoSource, VirtualizationStateFollowsTheSystem) {
  struct Case {
    const char* name;
    testing_support::DescribedCpu cpu;
    nlohmann::json os;
    int32_t vt_state;
    int32_t hyperv_state;
  } cases[] = {
      {"Windows 10 under Hyper-V", testing_support::DescribedCpu("GenuineIntel").Vmx().HyperV(),
       {{"major", 10}, {"minor", 0}, {"build", 19045}}, 1, 1},
      {"Windows 10, other vendor", testing_support::DescribedCpu("CentaurHauls"),
       {{"major", 10}, {"minor", 0}, {"build", 19045}}, -1, 0},
      {"Windows 7, no support", testing_support::DescribedCpu("GenuineIntel"), {{"major", 6}, {"minor", 1}, {"build", 7601}},
       0, 0},
      // The driver probe is asked, and fails.
      {"Windows 7, support", testing_support::DescribedCpu("GenuineIntel").Vmx(),
       {{"major", 6}, {"minor", 1}, {"build", 7601}}, -1, 0},
  };
  for (const Case& c : cases) {
    // The machine info is cached, so without this reset each case would see the first case's
    // cpuid.
    base::ResetMachineInfoForTesting();
    root_.DescribeMachine({{"cpuid", c.cpu.Table()}, {"os", c.os}});
    const data::EnvInfo info = GetEnvInfo();
    EXPECT_EQ(info.vt_state, c.vt_state) << c.name;
    EXPECT_EQ(info.hyperv_state, c.hyperv_state) << c.name;
  }
}

}  // namespace

}  // namespace common
