/*
 * Tests opening the info driver's device and sending it requests. The device opens only while a
 * kernel-driver service named GET_VT is registered and started and its image file exists under
 * drive C. Taking away any of these gives error 2, and the description's vt_driver "open" set to
 * false gives 5. InfoDriverControl answers one request code with one query word, and the state it
 * reports follows processor feature 21 in the description.
 */
#include "platform/hardware/info_driver.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "platform/core/host_path.h"
#include "platform/registry/services.h"
#include "tests/support/temp_machine_root.h"

using namespace platform;

namespace {

constexpr char16_t kDriver[] = u"C:\\Drivers\\cpuinfo_signed.sys";

// Registers GET_VT as a demand-start kernel driver pointing at kDriver, and starts it only when
// asked.
void AddDriverService(bool running) {
  ASSERT_EQ(CreateService({u"GET_VT", u"GET_VT", kServiceKernelDriver, kServiceDemandStart, kServiceErrorIgnore, kDriver}), 0u);
  if (running) {
    ASSERT_EQ(StartService(u"GET_VT"), 0u);
  }
}

TEST(InfoDriver, DeviceExistsWhileTheDriverServiceRuns) {
  testing_support::TempMachineRoot root;
  EXPECT_EQ(OpenInfoDriver(kInfoDriverDevice).error(), 2u);
  AddDriverService(false);
  std::filesystem::create_directories(root.DriveC() / "Drivers");
  std::ofstream(root.DriveC() / "Drivers" / "cpuinfo_signed.sys") << "driver";
  EXPECT_EQ(OpenInfoDriver(kInfoDriverDevice).error(), 2u) << "the service does not run";
  ASSERT_EQ(StartService(u"GET_VT"), 0u);
  Result<InfoDriver> opened = OpenInfoDriver(kInfoDriverDevice);
  EXPECT_TRUE(opened.ok());
  EXPECT_EQ(opened.error(), 0u);
  // A device name other than kInfoDriverDevice is not found even while the service runs.
  EXPECT_EQ(OpenInfoDriver(u"\\\\.\\OtherDriver").error(), 2u);
  // The image file gone: the driver cannot be loaded.
  std::filesystem::remove(root.DriveC() / "Drivers" / "cpuinfo_signed.sys");
  EXPECT_EQ(OpenInfoDriver(kInfoDriverDevice).error(), 2u);
}

TEST(InfoDriver, AnswersItsOneRequest) {
  testing_support::TempMachineRoot root;
  AddDriverService(true);
  std::filesystem::create_directories(root.DriveC() / "Drivers");
  std::ofstream(root.DriveC() / "Drivers" / "cpuinfo_signed.sys") << "driver";
  // Sets leaf 1 ecx bit 5 and feature 21. Later changing feature 21 alone flips the answer to
  // disabled.
  root.DescribeMachine({{"cpuid", {{"0x1", {0, 0, 1u << 5, 0}}}}, {"processor_features", {{"21", true}}}});
  Result<InfoDriver> device = OpenInfoDriver(kInfoDriverDevice);
  ASSERT_TRUE(device.ok()) << device.Text();
  uint32_t answer = 7;
  // An unknown request code gives 1. A wrong query word gives 87 and leaves the answer buffer at
  // its old value 7.
  EXPECT_EQ(InfoDriverControl(*device, 0x222004, kVirtualizationQueryWord, &answer), 1u);
  EXPECT_EQ(InfoDriverControl(*device, kIoctlVirtualizationState, 0, &answer), 87u);
  EXPECT_EQ(answer, 7u);
  EXPECT_EQ(InfoDriverControl(*device, kIoctlVirtualizationState, kVirtualizationQueryWord, &answer), 0u);
  EXPECT_EQ(answer, kVirtualizationEnabled);
  root.DescribeMachine({{"processor_features", {{"21", false}}}});
  InfoDriverControl(*device, kIoctlVirtualizationState, kVirtualizationQueryWord, &answer);
  EXPECT_EQ(answer, kVirtualizationDisabled);
  root.DescribeMachine({{"vt_driver", {{"open", false}}}});
  Result<InfoDriver> refused = OpenInfoDriver(kInfoDriverDevice);
  EXPECT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), 5u);
}

}  // namespace
