/*
 * Checks the machine facts in base against machine roots described as JSON: processor id tables, a
 * firmware feature flag, the OS version, the architecture pair and installed memory. The
 * MachineFacts fixture patches the root and then clears the cached answers, so each query after a
 * Describe reads the new description. OnceMadeAnswersIgnoreLaterChanges patches without clearing,
 * to show which answers stay fixed once made. Where shown, expected support values have three
 * states: 1 yes, 0 no, -1 unknown.
 */
#include "base/machine_info.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/described_cpu.h"
#include "tests/support/temp_machine_root.h"

namespace base {

using testing_support::DescribedCpu;

namespace {

// A machine root whose answers are asked afresh by this test.
class MachineFacts : public ::testing::Test {
 protected:
  // Cleared at both ends, so answers cached by an earlier test neither reach this one nor outlive
  // it.
  MachineFacts() { ResetMachineInfoForTesting(); }
  ~MachineFacts() override { ResetMachineInfoForTesting(); }
  // Each key of the patch replaces the machine's whole entry.
  void Describe(const nlohmann::json& patch) {
    // Nulling each key first drops its old entry, so the patch's value is not combined with what
    // the root held before.
    for (auto& [key, value] : patch.items()) root_.DescribeMachine({{key, nullptr}});
    root_.DescribeMachine(patch);
    // Without this the cached answers would keep reflecting the old description.
    ResetMachineInfoForTesting();
  }
  testing_support::TempMachineRoot root_;
};

}  // namespace

TEST_F(MachineFacts, DescribedProcessors) {
  struct Case {
    const char* name;
    nlohmann::json cpuid;
    bool firmware_enabled;
    int32_t kind;
    const char* vendor_name;
    int32_t vt_support, hyperv, available;
  } cases[] = {
      {"Intel with VMX", DescribedCpu("GenuineIntel").Brand("Intel(R) Core(TM) i7").Vmx().Table(), true, 1, "Intel", 1, 0, 1},
      {"Intel, VMX off in the firmware", DescribedCpu("GenuineIntel").Vmx().Table(), false, 1, "Intel", 1, 0, 0},
      {"Intel without VMX", DescribedCpu("GenuineIntel").Table(), true, 1, "Intel", 0, 0, 0},
      {"AMD with SVM", DescribedCpu("AuthenticAMD").Svm().Table(), true, 2, "AMD", 1, 0, 1},
      {"AMD: VMX bit means nothing", DescribedCpu("AuthenticAMD").Vmx().Table(), true, 2, "AMD", 0, 0, 0},
      {"VIA", DescribedCpu("CentaurHauls").Vmx().Table(), true, 3, "Other", -1, 0, -1},
      {"Hygon", DescribedCpu("HygonGenuine").Svm().Table(), true, 3, "Other", -1, 0, -1},
      {"VIA under Hyper-V", DescribedCpu("CentaurHauls").HyperV().Table(), false, 3, "Other", -1, 1, 1},
      {"Intel under Hyper-V", DescribedCpu("GenuineIntel").HyperV().Table(), false, 1, "Intel", 0, 1, 1},
      {"no leaves", {{"*", {0, 0, 0, 0}}}, true, 0, "Unknown", -1, 0, -1},
      {"Intel with no standard leaf", DescribedCpu("GenuineIntel").Vmx().MaxLeaf(0).Table(), true, 0, "Unknown", 1, 0, 1},
  };
  // The rows set the rules: availability is 1 whenever the hypervisor is found. Otherwise it
  // follows support, -1 staying -1, and it drops to 0 when the firmware flag is off, as in the
  // second row, whose support is 1 but whose availability is 0.
  for (const Case& c : cases) {
    Describe({{"cpuid", c.cpuid}, {"processor_features", {{"21", c.firmware_enabled}}}});
    CpuVendorInfo vendor = GetCpuVendor();
    EXPECT_EQ(vendor.kind, c.kind) << c.name;
    // kCpuVendorNames is indexed by kind: 0 Unknown, 1 and 2 the two named vendors, 3 Other.
    EXPECT_STREQ(kCpuVendorNames[vendor.kind], c.vendor_name) << c.name;
    EXPECT_EQ(CpuSupportsVirtualization(), c.vt_support) << c.name;
    EXPECT_EQ(IsHyperVPresent(), c.hyperv) << c.name;
    EXPECT_EQ(IsVirtualizationAvailable(), c.available) << c.name;
    EXPECT_EQ(GetMachineInfo().cpu_vendor, c.vendor_name) << c.name;
  }
}

TEST_F(MachineFacts, HyperVNeedsEveryOneOfItsSigns) {
  auto hyperv = DescribedCpu("GenuineIntel").HyperV().Table();
  struct Case {
    const char* name;
    const char* leaf;
    nlohmann::json registers;
    int32_t want;
  } cases[] = {
      {"all signs", "0x40000003", {0, 0x800, 0, 0}, 1},
      {"no hypervisor bit", "0x1", {0, 0, 0, 0}, 0},
      {"another hypervisor", "0x40000000", {0x4000000B, "KVMK", "VMKV", "M"}, 0},
      {"too few hypervisor leaves", "0x40000000", {0x40000004, "Micr", "osof", "t Hv"}, 0},
      {"another interface", "0x40000001", {0x30237648, 0, 0, 0}, 0},
      {"no partition privilege", "0x40000003", {0, 0x7FF, 0, 0}, 0},
  };
  // Each case copies the full table and overwrites one leaf, so each row takes away a single sign;
  // only the first row keeps every sign and answers 1.
  for (const Case& c : cases) {
    nlohmann::json table = hyperv;
    table[c.leaf] = c.registers;
    Describe({{"cpuid", table}});
    EXPECT_EQ(IsHyperVPresent(), c.want) << c.name;
  }
}

TEST_F(MachineFacts, BrandText) {
  Describe({{"cpuid", DescribedCpu("GenuineIntel").Brand("       Intel(R) Xeon(R) CPU  ").Table()}});
  EXPECT_EQ(GetCpuBrand(), "       Intel(R) Xeon(R) CPU  ");  // blanks kept
  const std::string full(48, 'B');
  Describe({{"cpuid", DescribedCpu("GenuineIntel").Brand(full).Table()}});
  EXPECT_EQ(GetCpuBrand(), full);  // all 48 bytes, ended by the added zero
  EXPECT_EQ(GetCpuVendor().brand, full);
  // A table whose leaves are all zero yields no brand, only an empty string.
  Describe({{"cpuid", {{"*", {0, 0, 0, 0}}}}});
  EXPECT_EQ(GetCpuBrand(), "");
}

TEST_F(MachineFacts, OsVersionAndArchitecture) {
  EXPECT_EQ(GetOsVersionText(), "10.0.19045");  // the build's flag bits dropped
  Describe({{"os", {{"major", 6}, {"minor", 3}, {"build", 9600}, {"build_flags", 0xC0010000u}}}});
  EXPECT_EQ(GetOsVersionText(), "6.3.9600");
  // With ntdll described as missing the version cannot be read, and the text is empty.
  Describe({{"os", {{"ntdll", false}}}});
  EXPECT_EQ(GetOsVersionText(), "");

  struct Case {
    nlohmann::json arch, machine;
    const char* plain;
    const char* checked;
  } cases[] = {
      {"x64", nullptr, "x64", "x64"},
      {"x86", nullptr, "x86", "x86"},
      {"ARM", nullptr, "ARM", "ARM"},
      {"IA64", nullptr, "IA64", "IA64"},
      {"ARM64", nullptr, "ARM64", "ARM64"},
      {9, "ARM64", "x64", "ARM64"},    // an x64 process on an ARM64 machine
      {9, false, "x64", "x64"},        // IsWow64Process2 missing
      {4, nullptr, "Unknown", "Unknown"},
  };
  for (const Case& c : cases) {
    Describe({{"native_arch", c.arch}, {"native_machine", c.machine}});
    // false answers with the process's own architecture and true with the machine's where it can
    // be asked; the two differ only on the mixed row.
    EXPECT_EQ(GetArchitectureName(false), c.plain) << c.arch;
    EXPECT_EQ(GetArchitectureName(true), c.checked) << c.arch;
  }
  // The last case left arch 4 described, so the number comes back as it is while its name is
  // Unknown.
  EXPECT_EQ(GetNativeArchitecture(false), 4);
}

TEST_F(MachineFacts, MachineRecordAndItsMemoryRounding) {
  struct Case {
    nlohmann::json memory;
    int32_t gib;
  } cases[] = {
      {{{"installed_kb", 16777216}}, 16},
      {{{"installed_kb", 16777215}}, 15},                              // rounded down
      {{{"installed_kb", false}, {"total_bytes", 17045651456u}}, 16},  // 15.9 GiB, rounded up
      {{{"installed_kb", 0}, {"total_bytes", 1073741824u}}, 1},        // 0 counts as failed
      {{{"installed_kb", false}, {"total_bytes", 1073741825u}}, 2},
  };
  // installed_kb is divided by 1048576 and rounded down, so 16777215 kB gives 15. When it is
  // missing or 0, total_bytes is divided by 1073741824 and rounded up, so 1073741825 bytes gives
  // 2.
  for (const Case& c : cases) {
    Describe({{"memory", c.memory}});
    EXPECT_EQ(GetMachineInfo().memory_gib, c.gib) << c.memory;
  }

  // The record's architecture fields follow GetArchitectureName: x64 for the process, ARM64 for
  // the machine. os_version is the root's default.
  Describe({{"cpuid", DescribedCpu("AuthenticAMD").Brand("AMD Ryzen 7").Table()},
            {"logical_processors", 16},
            {"native_arch", 9},
            {"native_machine", "ARM64"}});
  const MachineInfo& info = GetMachineInfo();
  EXPECT_EQ(info.logical_processors, 16);
  EXPECT_EQ(info.architecture, "x64");
  EXPECT_EQ(info.native_architecture, "ARM64");
  EXPECT_EQ(info.cpu_vendor, "AMD");
  EXPECT_EQ(info.cpu_brand, "AMD Ryzen 7");
  EXPECT_EQ(info.os_version, "10.0.19045");
}

TEST_F(MachineFacts, OnceMadeAnswersIgnoreLaterChanges) {
  Describe({{"cpuid", DescribedCpu("GenuineIntel").Vmx().HyperV().Table()}, {"logical_processors", 4}});
  // The address is kept to show that later calls return the same record.
  const MachineInfo* first = &GetMachineInfo();
  EXPECT_EQ(CpuSupportsVirtualization(), 1);
  EXPECT_EQ(IsHyperVPresent(), 1);
  // The root is patched without clearing the cache, so answers already made must not change.
  root_.DescribeMachine({{"cpuid", DescribedCpu("GenuineIntel").Table()}, {"logical_processors", 8}});
  EXPECT_EQ(CpuSupportsVirtualization(), 1);
  EXPECT_EQ(IsHyperVPresent(), 1);
  EXPECT_EQ(&GetMachineInfo(), first);
  // Still 4, because the record was built before the patch.
  EXPECT_EQ(GetMachineInfo().logical_processors, 4);
  // The brand and vendor are asked every time.
  EXPECT_EQ(GetCpuVendor().kind, 1);
}

}  // namespace base
