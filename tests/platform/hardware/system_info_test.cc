/*
 * Tests the system information calls: Windows-style version numbers, architecture and native
 * machine, processor count, memory sizes and processor features. Each value comes from the machine
 * description when it holds one and from the host otherwise. Installed memory is counted from
 * sysfs memory blocks and checked against a separate one-by-one count. Virtualization support is
 * decided from fake CPUID leaves, the first processor's flags in a cpuinfo text and whether KVM is
 * loaded.
 */
#include "platform/hardware/system_info.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>
#include <nlohmann/json.hpp>

#include "platform/core/small_file.h"
#include "platform/hardware/cpuid.h"
#include "tests/support/temp_machine_root.h"

using namespace platform;
namespace fs = std::filesystem;

namespace {

// The figure as every block's own "online" file gives it, read one by one.
std::optional<uint64_t> OnlineBlocksKbOneByOne(const fs::path& memory_dir) {
  // block_size_bytes holds hex with no 0x prefix, so base 16 is used: "8000000" reads as
  // 0x8000000, 128 MiB. A missing file reads as 0.
  std::string size_text = ReadSmallFile(memory_dir / "block_size_bytes").value_or(std::string());
  uint64_t block_size = std::strtoull(size_text.c_str(), nullptr, 16);
  uint64_t online = 0;
  std::error_code ec;
  // The error_code form makes a missing folder yield no entries instead of throwing, which ends in
  // nullopt.
  for (const auto& entry : fs::directory_iterator(memory_dir, ec)) {
    std::string name = entry.path().filename().string();
    // Keeps memoryN block folders only; names like block_size_bytes and a bare "memory" are
    // skipped.
    if (name.rfind("memory", 0) != 0 || name.size() == 6) continue;
    std::string state = ReadSmallFile(entry.path() / "online").value_or(std::string());
    // A block whose online file is missing or empty counts as online, as does one whose file
    // starts with 1.
    if (state.empty() || state[0] == '1') ++online;
  }
  if (block_size == 0 || online == 0) return std::nullopt;
  // Four online blocks of 128 MiB give 4 × 134217728 / 1024 = 524288 kB.
  return online * block_size / 1024;
}

// Creates the parent folders first, since block folders do not exist yet.
void WriteSysfsText(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << text;
}

}  // namespace

TEST(SystemInfo, NtVersionNumbersCarryTheReleaseFlagsAndCanBeMissing) {
  testing_support::TempMachineRoot root;
  auto v = GetNtVersionNumbers();
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->major, 10u);
  EXPECT_EQ(v->minor, 0u);
  // The default description reports 10.0 with build 19045 carrying the 0xF0000000 flags in its top
  // bits. build_flags 0 below leaves the plain build.
  EXPECT_EQ(v->build, 0xF0000000u | 19045u);

  root.DescribeMachine({{"os", {{"major", 6}, {"minor", 1}, {"build", 7601}, {"build_flags", 0}}}});
  v = GetNtVersionNumbers();
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->major, 6u);
  EXPECT_EQ(v->build, 7601u);

  root.DescribeMachine({{"os", {{"ntdll", false}}}});
  // ntdll false makes the call fail rather than fall back to the host.
  EXPECT_FALSE(GetNtVersionNumbers().has_value());
}

TEST(SystemInfo, ArchitectureAndNativeMachine) {
  testing_support::TempMachineRoot root;
  // A null native_machine is derived from native_arch. A number for either key is taken as given,
  // and false for native_machine gives nullopt. An unknown architecture name gives 0xFFFF.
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
    // Both keys are rewritten each round, so a case never inherits the previous one's
    // native_machine.
    root.DescribeMachine({{"native_arch", c.native_arch}, {"native_machine", c.native_machine}});
    EXPECT_EQ(SystemInfoArchitecture(), c.want_arch) << c.native_arch;
    EXPECT_EQ(NativeMachine(), c.want_machine) << c.native_arch << " " << c.native_machine;
  }
}

TEST(SystemInfo, ProcessorsAndMemoryFromTheDescriptionElseTheHost) {
  testing_support::TempMachineRoot root;
  // With no description the count must match the processors online as sysconf reports them.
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

  // installed_kb false gives nullopt instead of a figure.
  root.DescribeMachine({{"memory", {{"installed_kb", false}}}});
  EXPECT_FALSE(PhysicallyInstalledMemoryKb().has_value());
}

TEST(SystemInfo, InstalledMemoryEqualsTheBlocksReadOneByOne) {
  // The host comparison runs only where the kernel exposes memory blocks.
  if (fs::exists("/sys/devices/system/memory/block_size_bytes")) {
    EXPECT_EQ(InstalledMemoryKbFromBlocks("/sys/devices/system/memory", "/proc/zoneinfo"),
              OnlineBlocksKbOneByOne("/sys/devices/system/memory"));
  }

  testing_support::TempMachineRoot root;
  // Pages per block follow the host page size: with 4096-byte pages a 128 MiB block is 32768
  // pages.
  const uint64_t page = static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
  const uint64_t block = 0x8000000;  // 128 MiB
  const uint64_t block_pages = block / page;
  // Builds a zone report with one Normal zone per entry, each with the given present page count.
  auto zoneinfo = [](const std::vector<uint64_t>& present) {
    std::string text;
    for (uint64_t pages : present) text += "Node 0, zone   Normal\n  pages free     1\n        present  " + std::to_string(pages) + "\n";
    return text;
  };
  // With 32768-page blocks the first case presents 98 + 131072 − 200 pages, a few short of four
  // blocks, yet all four count. In every case the result equals the online block count, whatever
  // the zones present.
  struct Case {
    const char* what;
    std::vector<const char*> online;  // per block; null: the block has no "online" file
    std::string zoneinfo;             // empty: no zone report
    uint64_t want_blocks;
  } cases[] = {
      {"all online, holes of a few pages", {"1\n", "1\n", "1\n", "1\n"}, zoneinfo({98, 4 * block_pages - 200}), 4},
      {"one offline", {"1\n", "1\n", "0\n", "1\n"}, zoneinfo({3 * block_pages - 98}), 3},
      {"one offline, the zones leave more than a block out", {"1\n", "0\n", "1\n"}, zoneinfo({block_pages}), 2},
      {"no zone report", {"1\n", "0\n", "1\n"}, "", 2},
      {"a block that cannot go offline", {"1\n", nullptr, "0\n"}, zoneinfo({2 * block_pages}), 2},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets its own folder, so blocks from an earlier case never leak in.
    const fs::path dir = root.dir() / ("memory-" + std::to_string(n++));
    WriteSysfsText(dir / "block_size_bytes", "8000000\n");
    WriteSysfsText(dir / "auto_online_blocks", "online\n");
    for (size_t i = 0; i < c.online.size(); ++i) {
      fs::create_directories(dir / ("memory" + std::to_string(i)));
      // A null entry leaves the block folder without an online file.
      if (c.online[i]) WriteSysfsText(dir / ("memory" + std::to_string(i)) / "online", c.online[i]);
    }
    const fs::path zones = dir / "zoneinfo";
    if (!c.zoneinfo.empty()) WriteSysfsText(zones, c.zoneinfo);
    EXPECT_EQ(InstalledMemoryKbFromBlocks(dir, zones), c.want_blocks * block / 1024);
    // Both counting methods must agree, including on a block with no online file, which the helper
    // counts as online.
    EXPECT_EQ(InstalledMemoryKbFromBlocks(dir, zones), OnlineBlocksKbOneByOne(dir));
  }
  // A missing block folder gives nullopt.
  EXPECT_FALSE(InstalledMemoryKbFromBlocks(root.dir() / "no-such-folder", root.dir() / "zoneinfo").has_value());
}

TEST(SystemInfo, ProcessorFeatures) {
  testing_support::TempMachineRoot root;
  // On the host, firmware-enabled virtualization needs the processor's VMX or SVM bit first.
  CpuidRegisters vendor = HostCpuid(0);
  bool amd = vendor.ebx == 0x68747541;  // "Auth"
  // AMD is checked for SVM in leaf 0x80000001 ecx bit 2 (value 4); others are checked for VMX in
  // leaf 1 ecx bit 5 (value 32).
  bool bit = amd ? (HostCpuid(0x80000001).ecx & 4) != 0 : (HostCpuid(1).ecx & 32) != 0;
  // Without the bit the feature must be off; with it set, nothing about this feature is checked on
  // the host.
  if (!bit) {
    EXPECT_FALSE(IsProcessorFeaturePresent(kProcessorFeatureVirtFirmwareEnabled));
  }
  // Feature 3 is expected off on the host when nothing is described.
  EXPECT_FALSE(IsProcessorFeaturePresent(3));

  // Keys are feature numbers as text. As the expectations below show, "21" turns on
  // kProcessorFeatureVirtFirmwareEnabled and "20" set to false turns off kProcessorFeatureSlat.
  root.DescribeMachine({{"processor_features", {{"21", true}, {"3", true}, {"20", false}}}});
  EXPECT_TRUE(IsProcessorFeaturePresent(kProcessorFeatureVirtFirmwareEnabled));
  EXPECT_TRUE(IsProcessorFeaturePresent(3));
  EXPECT_FALSE(IsProcessorFeaturePresent(kProcessorFeatureSlat));
}

namespace {

// Reads a named fixture. A missing file gives empty text, which CpuinfoFlags turns into an empty
// set.
std::string CpuinfoFixture(const char* name) {
  return ReadSmallFile(fs::path(TESSARO_SOURCE_DIR) / "tests" / "platform" / "hardware" / "fixtures" / name)
      .value_or(std::string());
}

// CPUID leaves 0, 1 and 0x80000001 of a processor of the vendor, its VMX or SVM bit set or not.
std::function<CpuidRegisters(uint32_t)> Processor(const char vendor[13], bool virtualization_bit) {
  // The vendor is copied into a std::string so the lambda owns it after the caller's array is
  // gone. It is split into ebx, edx and ecx in the order VendorOf-style readers join it.
  return [vendor = std::string(vendor), virtualization_bit](uint32_t leaf) {
    CpuidRegisters r{};
    if (leaf == 0) {
      std::memcpy(&r.ebx, vendor.data(), 4);
      std::memcpy(&r.edx, vendor.data() + 4, 4);
      std::memcpy(&r.ecx, vendor.data() + 8, 4);
    } else if (leaf == 1 && vendor == "GenuineIntel") {
      r.ecx = virtualization_bit ? 1u << 5 : 0;
    } else if (leaf == 1 && vendor == "CentaurHauls") {
      r.ecx = virtualization_bit ? 1u << 5 : 0;  // VIA's VMX sits where Intel's does
    } else if (leaf == 0x80000001 && vendor == "AuthenticAMD") {
      r.ecx = virtualization_bit ? 1u << 2 : 0;
    }
    // Any other leaf, or a leaf asked of the wrong vendor, reads as all zeros.
    return r;
  };
}

}  // namespace

TEST(SystemInfo, CpuinfoFlagsOfTheFirstProcessorWithItsVmxFlags) {
  const std::set<std::string> intel = CpuinfoFlags(CpuinfoFixture("cpuinfo_intel_vmx.txt"));
  EXPECT_TRUE(intel.contains("vmx"));
  EXPECT_TRUE(intel.contains("preemption_timer")) << "from the \"vmx flags\" line";
  EXPECT_FALSE(intel.contains("GenuineIntel"));
  // The locked fixture's first processor lists no vmx flag.
  EXPECT_FALSE(CpuinfoFlags(CpuinfoFixture("cpuinfo_intel_vmx_locked.txt")).contains("vmx"));
  // Only the first processor's block counts.
  const std::set<std::string> guest = CpuinfoFlags(CpuinfoFixture("cpuinfo_amd_epyc_guest.txt"));
  EXPECT_TRUE(guest.contains("hypervisor"));
  // A blank line ends the first processor's block, so the second block's vmx is ignored.
  EXPECT_FALSE(CpuinfoFlags("flags\t\t: fpu\n\nflags\t\t: fpu vmx\n").contains("vmx"));
  EXPECT_TRUE(CpuinfoFlags("").empty());
}

TEST(SystemInfo, FirmwareVirtualizationFromTheProcessorAndTheKernel) {
  struct Case {
    const char* what;
    const char* vendor;
    bool bit;
    const char* cpuinfo;
    bool kvm;
    bool want;
  } cases[] = {
      {"Intel with VMX the kernel lists", "GenuineIntel", true, "cpuinfo_intel_vmx.txt", false, true},
      {"Intel with VMX locked off by the firmware", "GenuineIntel", true, "cpuinfo_intel_vmx_locked.txt", false, false},
      {"locked off in the flags, but KVM loaded", "GenuineIntel", true, "cpuinfo_intel_vmx_locked.txt", true, true},
      {"no VMX bit, whatever the flags say", "GenuineIntel", false, "cpuinfo_intel_vmx.txt", true, false},
      {"AMD with SVM the kernel lists", "AuthenticAMD", true, "cpuinfo_amd_svm.txt", false, true},
      {"AMD guest without SVM", "AuthenticAMD", false, "cpuinfo_amd_epyc_guest.txt", false, false},
      {"SVM bit, but the kernel lists no svm and has no KVM", "AuthenticAMD", true, "cpuinfo_amd_epyc_guest.txt", false,
       false},
      {"AMD flags do not stand for Intel's", "GenuineIntel", true, "cpuinfo_amd_svm.txt", false, false},
      {"another vendor", "CentaurHauls", true, "cpuinfo_intel_vmx.txt", true, false},
  };
  for (const Case& c : cases) {
    // Enabled needs the vendor's bit first, then either the kernel's vmx or svm flag for that
    // vendor or KVM loaded. The one other-vendor case is off even with the bit, the flags and KVM.
    EXPECT_EQ(
        VirtualizationEnabledFrom(Processor(c.vendor, c.bit), CpuinfoFlags(CpuinfoFixture(c.cpuinfo)), c.kvm),
        c.want)
        << c.what;
  }
}
