/*
 * Tests VtDriverProbe, which installs the driver file from the application folder as the kernel
 * service GET_VT, reads the virtualization answer through it, stores VtState and removes the
 * service. The fixture seeds the folder, and Describe patches the machine and drops cached machine
 * info before a new probe is built. The cases cover how answers map, probing only once, a device
 * that cannot be opened, an unsafe driver file, a path through another account's link, and running
 * without elevation.
 */
#include "probe/vt_driver_probe.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/machine_info.h"
#include "base/registry.h"
#include "platform/process/privileges.h"
#include "platform/registry/services.h"
#include "tests/probe/product_machine.h"
#include "tests/support/described_cpu.h"
#include "tests/support/temp_machine_root.h"

using platform::WString;
using testing_support::DescribedCpu;
using testing_support::PutHostFile;
using testing_support::SeedApplicationFolder;
using testing_support::TempMachineRoot;

namespace probe {

namespace {

std::optional<uint64_t> StoredVtState() {
  return testing_support::StoredQword(testing_support::kProductKey, u"VtState");
}

// Finds the service by name; nullopt means the probe removed it or never made it.
std::optional<platform::ServiceEntry> VtService() {
  for (const platform::ServiceEntry& entry : platform::ListServices()) {
    if (entry.config.name == u"GET_VT") return entry;
  }
  return std::nullopt;
}

class VtDriverProbeTest : public testing::Test {
 protected:
  void SetUp() override {
    folder_ = SeedApplicationFolder();
    // The driver path is kept so the tests can check the service's binary path against it.
    driver_ = folder_ + u"\\cpuinfo_signed.sys";
  }
  void Describe(const nlohmann::json& patch) {
    root_.DescribeMachine(patch);
    base::ResetMachineInfoForTesting();
  }
  // 0644 leaves the file writable by its owner only, which the probe accepts; see
  // DriverOthersCouldReplaceIsNotLoaded.
  void PutDriver(mode_t mode = 0644) { PutHostFile(driver_, "driver", mode); }

  TempMachineRoot root_;
  WString folder_;
  WString driver_;
};

// The answer becomes the state, and an unknown answer gives -1, stored as the all-ones qword.
// Every case must end with no service left and no debug privilege enabled.
TEST_F(VtDriverProbeTest, DriverAnswerBecomesTheStateAndTheServiceGoes) {
  struct Case {
    const char* name;
    nlohmann::json machine;
    int32_t want;
    uint64_t stored;
  } cases[] = {
      {"enabled", {{"cpuid", DescribedCpu("GenuineIntel").Vmx().Table()}, {"processor_features", {{"21", true}}}}, 1, 1},
      {"off in the firmware", {{"cpuid", DescribedCpu("GenuineIntel").Vmx().Table()}, {"processor_features", {{"21", false}}}}, 0, 0},
      {"AMD enabled", {{"cpuid", DescribedCpu("AuthenticAMD").Svm().Table()}, {"processor_features", {{"21", true}}}}, 1, 1},
      {"an answer not known", {{"vt_driver", {{"answer", 0x1234}}}}, -1, 0xFFFFFFFFFFFFFFFFull},
  };
  for (const Case& c : cases) {
    TempMachineRoot root;
    // SetUp runs again after the local root is made, so the folder and driver are seeded anew.
    SetUp();
    root.DescribeMachine(c.machine);
    base::ResetMachineInfoForTesting();
    PutDriver();
    VtDriverProbe probe;
    EXPECT_EQ(probe.GetVtState(), c.want) << c.name;
    EXPECT_EQ(StoredVtState(), c.stored) << c.name;
    EXPECT_EQ(VtService(), std::nullopt) << c.name;
    EXPECT_FALSE(platform::IsPrivilegeEnabled(u"SeDebugPrivilege")) << c.name;
  }
  base::ResetMachineInfoForTesting();
}

TEST_F(VtDriverProbeTest, ProbesOnceEvenAfterAFailure) {
  VtDriverProbe probe;
  // The first call fails for lack of a driver; the result is kept, so the driver placed afterwards
  // is never tried by this object.
  EXPECT_EQ(probe.GetVtState(), -1);  // no driver file
  PutDriver();
  EXPECT_EQ(probe.GetVtState(), -1);
  EXPECT_EQ(VtService(), std::nullopt);
  EXPECT_EQ(StoredVtState(), std::nullopt);
}

TEST_F(VtDriverProbeTest, DeviceThatCannotBeOpenedLeavesTheServiceForTheNextProbe) {
  // Setting open to false makes the device fail to open after the service has started.
  Describe({{"vt_driver", {{"open", false}}}});
  PutDriver();
  VtDriverProbe first;
  EXPECT_EQ(first.GetVtState(), -1);
  EXPECT_EQ(StoredVtState(), std::nullopt);
  // The service stays installed and running, pointing at the driver, so the next probe can use it.
  std::optional<platform::ServiceEntry> left = VtService();
  ASSERT_TRUE(left.has_value());
  EXPECT_TRUE(left->running);
  EXPECT_EQ(left->config.type, platform::kServiceKernelDriver);
  EXPECT_EQ(left->config.binary_path, driver_);

  // A null vt_driver clears the open failure; a new probe then reads 1 and removes the service
  // left before.
  Describe({{"vt_driver", nullptr}, {"cpuid", DescribedCpu("GenuineIntel").Vmx().Table()}, {"processor_features", {{"21", true}}}});
  VtDriverProbe second;
  EXPECT_EQ(second.GetVtState(), 1);
  EXPECT_EQ(VtService(), std::nullopt);
  base::ResetMachineInfoForTesting();
}

TEST_F(VtDriverProbeTest, DriverOthersCouldReplaceIsNotLoaded) {
  // 0666 lets any account rewrite the file, so the probe refuses to load it.
  PutDriver(0666);
  VtDriverProbe probe;
  EXPECT_EQ(probe.GetVtState(), -1);
  EXPECT_EQ(VtService(), std::nullopt);
  EXPECT_EQ(StoredVtState(), std::nullopt);
}

// A driver of root's that the way to it reaches through the desktop user's link: the user may point
// the link elsewhere between the check and the load, so the driver is not loaded.
TEST_F(VtDriverProbeTest, ADriverReachedThroughAnotherAccountsLinkIsNotLoaded) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root's rights and a second account";
  PutDriver();
  testing_support::PutBehindTheDesktopUsersLink(folder_, root_.dir() / "kept");
  VtDriverProbe probe;
  EXPECT_EQ(probe.GetVtState(), -1);
  EXPECT_EQ(VtService(), std::nullopt);
  EXPECT_EQ(StoredVtState(), std::nullopt);
}

TEST_F(VtDriverProbeTest, NotElevatedCannotInstallTheDriver) {
  PutDriver();
  // The driver is present, but without elevation it cannot be installed: -1, and nothing is
  // stored.
  Describe({{"elevated", false}});
  VtDriverProbe probe;
  EXPECT_EQ(probe.GetVtState(), -1);
  EXPECT_EQ(StoredVtState(), std::nullopt);
}

}  // namespace

}  // namespace probe
