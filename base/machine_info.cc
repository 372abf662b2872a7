/*
 * Reads processor, memory, architecture and OS version facts through CPUID and the platform's
 * system-information calls. The virtualization check, the hypervisor check and the whole
 * MachineInfo record are each computed on first request and kept in a process-wide OnceValue.
 * OnceValue's Get holds its non-recursive mutex while the maker runs, so a maker must never ask
 * its own OnceValue again. ResetMachineInfoForTesting drops all three cached answers.
 */
#include "base/machine_info.h"

#include <cstring>

#include <fmt/format.h>

#include "base/once_value.h"
#include "platform/hardware/cpuid.h"
#include "platform/hardware/system_info.h"

namespace base {

namespace {

constexpr uint32_t kHyperVInterfaceSignature = 0x31237648;  // "Hv#1"
constexpr uint32_t kHyperVPartitionPrivilegeBit = 0x800;

base::OnceValue<int32_t> g_cpu_virtualization;
base::OnceValue<int32_t> g_hyperv;
base::OnceValue<MachineInfo> g_machine_info;

// Twelve characters from three registers, in the order given.
std::string VendorText(uint32_t a, uint32_t b, uint32_t c) {
  // The registers are copied in host byte order, which on x86 puts each register's low byte first,
  // so the bytes read as text in register order; the explicit length makes a terminator
  // unnecessary.
  char text[12];
  std::memcpy(text, &a, 4);
  std::memcpy(text + 4, &b, 4);
  std::memcpy(text + 8, &c, 4);
  return std::string(text, 12);
}

std::string StandardVendor() {
  platform::CpuidRegisters r = platform::Cpuid(0);
  return VendorText(r.ebx, r.edx, r.ecx);
}

int32_t ComputeCpuSupportsVirtualization() {
  std::string vendor = StandardVendor();
  if (vendor == "GenuineIntel") return (platform::Cpuid(1).ecx >> 5) & 1;
  if (vendor == "AuthenticAMD") return (platform::Cpuid(0x80000001).ecx >> 2) & 1;
  return -1;
}

int32_t ComputeHyperVPresent() {
  // Each test that fails gives 0. The hypervisor-present bit (leaf 1, ECX bit 31) must be set and
  // the hypervisor's highest leaf must be above 0x40000004. Its vendor text and interface
  // signature must also match before the privilege bit of leaf 0x40000003 is read.
  if (!(platform::Cpuid(1).ecx & (1u << 31))) return 0;
  platform::CpuidRegisters id = platform::Cpuid(0x40000000);
  if (id.eax <= 0x40000004 || VendorText(id.ebx, id.ecx, id.edx) != "Microsoft Hv") return 0;
  if (platform::Cpuid(0x40000001).eax != kHyperVInterfaceSignature) return 0;
  return (platform::Cpuid(0x40000003).ebx & kHyperVPartitionPrivilegeBit) ? 1 : 0;
}

int32_t MemoryGib() {
  std::optional<uint64_t> installed_kb = platform::PhysicallyInstalledMemoryKb();
  // Installed KiB shifted by 20 is whole GiB rounded down, so 16,777,216 KiB gives 16. When that
  // figure is missing or zero, the system total is rounded up instead, so 17,179,869,183 bytes
  // also gives 16.
  if (installed_kb && *installed_kb != 0) return static_cast<int32_t>(*installed_kb >> 20);
  constexpr uint64_t kGib = 1ull << 30;
  return static_cast<int32_t>((platform::TotalPhysicalMemoryBytes() + kGib - 1) / kGib);
}

MachineInfo MakeMachineInfo() {
  MachineInfo info;
  info.logical_processors = static_cast<int32_t>(platform::LogicalProcessorCount());
  info.memory_gib = MemoryGib();
  info.architecture = GetArchitectureName(false);
  info.native_architecture = GetArchitectureName(true);
  CpuVendorInfo vendor = GetCpuVendor();
  info.cpu_vendor = kCpuVendorNames[vendor.kind];
  info.cpu_brand = vendor.brand;
  info.os_version = GetOsVersionText();
  return info;
}

}  // namespace

std::string GetCpuBrand() {
  // The buffer has 49 zeroed bytes: the three leaves fill 48, the last stays zero, and the string
  // ends at the first zero byte.
  char brand[49] = {};
  for (uint32_t i = 0; i < 3; ++i) {
    platform::CpuidRegisters r = platform::Cpuid(0x80000002 + i);
    std::memcpy(brand + 16 * i, &r.eax, 4);
    std::memcpy(brand + 16 * i + 4, &r.ebx, 4);
    std::memcpy(brand + 16 * i + 8, &r.ecx, 4);
    std::memcpy(brand + 16 * i + 12, &r.edx, 4);
  }
  return std::string(brand);
}

CpuVendorInfo GetCpuVendor() {
  CpuVendorInfo info;
  info.brand = GetCpuBrand();
  if (platform::Cpuid(0).eax < 1) return info;
  std::string vendor = StandardVendor();
  info.kind = vendor == "GenuineIntel" ? 1 : vendor == "AuthenticAMD" ? 2 : 3;
  return info;
}

std::string GetOsVersionText() {
  std::optional<platform::NtVersionNumbers> v = platform::GetNtVersionNumbers();
  if (!v) return {};
  // The mask keeps the build's low 16 bits, so a build value of 0xF0004A61 is written as 19041.
  return fmt::format("{}.{}.{}", v->major, v->minor, v->build & 0xFFFF);
}

uint16_t GetNativeArchitecture(bool check_native) {
  if (check_native && platform::NativeMachine() == platform::kImageMachineArm64) return platform::kArchitectureArm64;
  return platform::SystemInfoArchitecture();
}

std::string GetArchitectureName(bool check_native) {
  switch (GetNativeArchitecture(check_native)) {
    case platform::kArchitectureIntel: return "x86";
    case platform::kArchitectureArm: return "ARM";
    case platform::kArchitectureIa64: return "IA64";
    case platform::kArchitectureAmd64: return "x64";
    case platform::kArchitectureArm64: return "ARM64";
    default: return "Unknown";
  }
}

int32_t CpuSupportsVirtualization() { return g_cpu_virtualization.Get(ComputeCpuSupportsVirtualization); }

int32_t IsHyperVPresent() { return g_hyperv.Get(ComputeHyperVPresent); }

int32_t IsVirtualizationAvailable() {
  // The hypervisor check comes first, so a machine under it answers 1 even when the vendor is
  // unrecognised.
  if (IsHyperVPresent() == 1) return 1;
  int32_t supported = CpuSupportsVirtualization();
  if (supported == -1) return -1;
  return supported == 1 && platform::IsProcessorFeaturePresent(platform::kProcessorFeatureVirtFirmwareEnabled) ? 1 : 0;
}

const MachineInfo& GetMachineInfo() { return g_machine_info.Get(MakeMachineInfo); }

// References returned earlier by GetMachineInfo refer to a destroyed record after this call.
void ResetMachineInfoForTesting() {
  g_cpu_virtualization.Reset();
  g_hyperv.Reset();
  g_machine_info.Reset();
}

}  // namespace base
