// System facts that Windows reports through kernel32 and ntdll: version numbers with their flag bits,
// processor architecture, processor count, memory and processor features. Each answers from
// machine.json where the machine is described there, else from the host.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "platform/hardware/cpuid.h"

namespace platform {

// RtlGetNtVersionNumbers: the build carries flag bits in its high half (0xF0000000 on a release
// build, machine.json "os" "build_flags"). None when ntdll lacks the call ("os" "ntdll": false).
struct NtVersionNumbers {
  uint32_t major = 0;
  uint32_t minor = 0;
  uint32_t build = 0;
};
std::optional<NtVersionNumbers> GetNtVersionNumbers();

// wProcessorArchitecture values.
constexpr uint16_t kArchitectureIntel = 0;
constexpr uint16_t kArchitectureArm = 5;
constexpr uint16_t kArchitectureIa64 = 6;
constexpr uint16_t kArchitectureAmd64 = 9;
constexpr uint16_t kArchitectureArm64 = 12;
// IMAGE_FILE_MACHINE values.
constexpr uint16_t kImageMachineI386 = 0x014C;
constexpr uint16_t kImageMachineAmd64 = 0x8664;
constexpr uint16_t kImageMachineArm64 = 0xAA64;

// GetNativeSystemInfo's processor architecture: machine.json "native_arch" ("x86", "x64", "ARM",
// "IA64", "ARM64" or the number), else the host's.
uint16_t SystemInfoArchitecture();
// IsWow64Process2's native machine: machine.json "native_machine" (a name as above or the number;
// false when the call is missing), else the machine that matches the system information.
std::optional<uint16_t> NativeMachine();

// The number of logical processors: "logical_processors", else the host's online count.
uint32_t LogicalProcessorCount();

// GetPhysicallyInstalledSystemMemory in KiB: "memory" "installed_kb" (false: the call fails), else the
// host's memory blocks; none when neither tells.
std::optional<uint64_t> PhysicallyInstalledMemoryKb();
// The host's installed memory in KiB: the online blocks of a memory block folder
// ("/sys/devices/system/memory"), with the kernel's zone report ("/proc/zoneinfo") to tell when
// every block is online; tests pass fixture files.
std::optional<uint64_t> InstalledMemoryKbFromBlocks(const std::filesystem::path& memory_dir,
                                                    const std::filesystem::path& zoneinfo);
// GlobalMemoryStatusEx's total physical bytes: "memory" "total_bytes", else the host's.
uint64_t TotalPhysicalMemoryBytes();

// IsProcessorFeaturePresent. machine.json "processor_features" {"21": true, ...} decides; on the host,
// 20 (second-level address translation) and 21 (virtualization enabled in the firmware) follow the
// processor and the kernel, every other feature is absent.
constexpr uint32_t kProcessorFeatureSlat = 20;
constexpr uint32_t kProcessorFeatureVirtFirmwareEnabled = 21;
bool IsProcessorFeaturePresent(uint32_t feature);

// The flag words of the first processor of a /proc/cpuinfo text, its "vmx flags" included.
std::set<std::string> CpuinfoFlags(std::string_view cpuinfo);
// Feature 21 on the host: the processor reports VMX (Intel) or SVM (AMD), and the kernel agrees:
// the first processor's cpuinfo flags still list it (the kernel drops it when the firmware locked
// the feature off), or KVM's device exists (KVM only loads when the firmware allows it). `cpuid`
// answers leaves 0, 1 and 0x80000001; tests pass described leaves and fixture texts.
bool VirtualizationEnabledFrom(const std::function<CpuidRegisters(uint32_t)>& cpuid,
                               const std::set<std::string>& cpuinfo_flags, bool kvm_device);

}  // namespace platform
