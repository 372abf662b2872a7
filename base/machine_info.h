// The processor, the operating system and the architecture as the machine reports them, and the
// machine record that gathers them once per process.
#pragma once

#include <cstdint>
#include <string>

namespace base {

// Rows of the vendor name table, indexed by the vendor kind of GetCpuVendor.
inline constexpr const char* kCpuVendorNames[] = {"Unknown", "Intel", "AMD", "Other", "Qualcomm"};

// The 48-byte brand of CPUID 0x80000002-4, up to its first zero byte, blanks kept.
std::string GetCpuBrand();

struct CpuVendorInfo {
  int32_t kind = 0;  // 0 no standard leaf, 1 GenuineIntel, 2 AuthenticAMD, 3 any other
  std::string brand;
};
CpuVendorInfo GetCpuVendor();

// "major.minor.build" with the build's flag bits dropped; empty when the system cannot tell.
std::string GetOsVersionText();

// The processor architecture (wProcessorArchitecture). With check_native, an ARM64 machine running
// this process under emulation answers 12 (ARM64).
uint16_t GetNativeArchitecture(bool check_native);
std::string GetArchitectureName(bool check_native);

// Computed once per process. 1 or 0 from VMX (Intel) or SVM (AMD); -1 for any other vendor.
int32_t CpuSupportsVirtualization();
// Computed once per process: 1 when Microsoft's hypervisor runs with its partition privileges.
int32_t IsHyperVPresent();
// 1 under Hyper-V; else -1 for another vendor; else 1 when the processor supports virtualization and
// the firmware enabled it; else 0.
int32_t IsVirtualizationAvailable();

struct MachineInfo {
  int32_t logical_processors = 0;
  int32_t memory_gib = 0;
  std::string architecture;         // from the system information
  std::string native_architecture;  // with the native-machine check
  std::string cpu_vendor;
  std::string cpu_brand;
  std::string os_version;
};
// Made on first use, then shared read-only.
const MachineInfo& GetMachineInfo();

// Forgets the once-made answers above, so that a test can describe another machine.
void ResetMachineInfoForTesting();

}  // namespace base
