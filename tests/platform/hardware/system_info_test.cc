#include "platform/hardware/system_info.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/hardware/cpuid.h"
#include "tests/support/temp_machine_root.h"

using namespace platform;

TEST(SystemInfo, NtVersionNumbersCarryTheReleaseFlagsAndCanBeMissing) {
  testing_support::TempMachineRoot root;
  auto v = GetNtVersionNumbers();
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->major, 10u);
  EXPECT_EQ(v->minor, 0u);
  EXPECT_EQ(v->build, 0xF0000000u | 19045u);

  root.DescribeMachine({{"os", {{"major", 6}, {"minor", 1}, {"build", 7601}, {"build_flags", 0}}}});
  v = GetNtVersionNumbers();
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->major, 6u);
  EXPECT_EQ(v->build, 7601u);

  root.DescribeMachine({{"os", {{"ntdll", false}}}});
  EXPECT_FALSE(GetNtVersionNumbers().has_value());
}

TEST(SystemInfo, ArchitectureAndNativeMachine) {
  testing_support::TempMachineRoot root;
  struct Case {
    nlohmann::json native_arch, native_machine;
    uint16_t want_arch;
    std::optional<uint16_t> want_machine;
  } cases[] = {
      {"x64", nullptr, kArchitectureAmd64, kImageMachineAmd64},
      {"x86", nullptr, kArchitectureIntel, kImageMachineI386},
      {"ARM64", nullptr, kArchitectureArm64, kImageMachineArm64},
      {"ia64", nullptr, kArchitectureIa64, 0x0200},
      {"arm", nullptr, kArchitectureArm, 0x01C4},
      {9, "ARM64", kArchitectureAmd64, kImageMachineArm64},  // x64 emulation on an ARM64 machine
      {"x64", false, kArchitectureAmd64, std::nullopt},      // IsWow64Process2 missing
      {"MIPS", 0x8664, 0xFFFF, kImageMachineAmd64},
  };
  for (const Case& c : cases) {
    root.DescribeMachine({{"native_arch", c.native_arch}, {"native_machine", c.native_machine}});
    EXPECT_EQ(SystemInfoArchitecture(), c.want_arch) << c.native_arch;
    EXPECT_EQ(NativeMachine(), c.want_machine) << c.native_arch << " " << c.native_machine;
  }
}

TEST(SystemInfo, ProcessorsAndMemoryFromTheDescriptionElseTheHost) {
  testing_support::TempMachineRoot root;
  EXPECT_EQ(LogicalProcessorCount(), static_cast<uint32_t>(::sysconf(_SC_NPROCESSORS_ONLN)));
  uint64_t host_total = TotalPhysicalMemoryBytes();
  EXPECT_GT(host_total, 0u);
  // What the firmware handed over is never less than what the kernel kept for itself.
  if (auto installed = PhysicallyInstalledMemoryKb()) {
    EXPECT_GE(*installed * 1024, host_total);
  }

  root.DescribeMachine({{"logical_processors", 12}, {"memory", {{"installed_kb", 16777216}, {"total_bytes", 17045651456}}}});
  EXPECT_EQ(LogicalProcessorCount(), 12u);
  EXPECT_EQ(PhysicallyInstalledMemoryKb(), 16777216u);
  EXPECT_EQ(TotalPhysicalMemoryBytes(), 17045651456u);

  root.DescribeMachine({{"memory", {{"installed_kb", false}}}});
  EXPECT_FALSE(PhysicallyInstalledMemoryKb().has_value());
}

TEST(SystemInfo, ProcessorFeatures) {
  testing_support::TempMachineRoot root;
  // On the host, firmware-enabled virtualization needs the processor's VMX or SVM bit first.
  CpuidRegisters vendor = HostCpuid(0);
  bool amd = vendor.ebx == 0x68747541;  // "Auth"
  bool bit = amd ? (HostCpuid(0x80000001).ecx & 4) != 0 : (HostCpuid(1).ecx & 32) != 0;
  if (!bit) {
    EXPECT_FALSE(IsProcessorFeaturePresent(kProcessorFeatureVirtFirmwareEnabled));
  }
  EXPECT_FALSE(IsProcessorFeaturePresent(3));

  root.DescribeMachine({{"processor_features", {{"21", true}, {"3", true}, {"20", false}}}});
  EXPECT_TRUE(IsProcessorFeaturePresent(kProcessorFeatureVirtFirmwareEnabled));
  EXPECT_TRUE(IsProcessorFeaturePresent(3));
  EXPECT_FALSE(IsProcessorFeaturePresent(kProcessorFeatureSlat));
}
