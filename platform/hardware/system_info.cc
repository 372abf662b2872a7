/*
 * Answers kernel32 and ntdll system queries from machine.json first and from the host otherwise.
 * The host side uses uname for the architecture, sysconf and sysinfo for processors and memory,
 * and the sysfs memory blocks with /proc/zoneinfo for installed memory. Virtualization comes from
 * CPUID, /proc/cpuinfo and /dev/kvm. Host memory and cpuinfo flags are computed once and kept in
 * static PerProcessValue holders. InstalledMemoryKbFromBlocks, CpuinfoFlags and
 * VirtualizationEnabledFrom take paths, text or a CPUID callback, so fixtures can drive them.
 */
#include "platform/hardware/system_info.h"

#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/hardware/cpuid.h"
#include "platform/core/fork_generation.h"
#include "platform/core/machine_json.h"
#include "platform/core/no_destructor.h"
#include "platform/core/process_env.h"
#include "platform/core/small_file.h"
#include "platform/core/wide_text.h"

namespace platform {
namespace fs = std::filesystem;
namespace {

constexpr uint32_t kReleaseBuildFlags = 0xF0000000;
constexpr uint16_t kArchitectureUnknown = 0xFFFF;
constexpr uint16_t kImageMachineArmNt = 0x01C4;
constexpr uint16_t kImageMachineIa64 = 0x0200;

// An integer is taken as the architecture number itself, and a string is matched without regard to
// case. An unrecognized name gives kArchitectureUnknown, so the host is not asked. Any other JSON
// type, a missing key included, gives none, so the caller falls back to the host.
std::optional<uint16_t> ArchitectureByName(const nlohmann::json& value) {
  if (value.is_number_integer()) return value.get<uint16_t>();
  if (!value.is_string()) return std::nullopt;
  std::string name = ToLowerAscii(value.get<std::string>());
  if (name == "x86") return kArchitectureIntel;
  if (name == "x64" || name == "amd64") return kArchitectureAmd64;
  if (name == "arm") return kArchitectureArm;
  if (name == "ia64") return kArchitectureIa64;
  if (name == "arm64") return kArchitectureArm64;
  return kArchitectureUnknown;
}

uint16_t HostArchitecture() {
  struct utsname names {};
  if (::uname(&names) != 0) return kArchitectureUnknown;
  std::string machine = names.machine;
  if (machine == "x86_64") return kArchitectureAmd64;
  if (machine == "aarch64" || machine == "arm64") return kArchitectureArm64;
  if (machine == "ia64") return kArchitectureIa64;
  // Matches names shaped like "i386" through "i686": four characters, 'i' first and "86" from
  // index 2. The second character is not checked.
  if (machine.size() == 4 && machine[0] == 'i' && machine.substr(2) == "86") return kArchitectureIntel;
  // Any other name starting with "arm", such as "armv7l", is 32-bit ARM. "arm64" already matched
  // above.
  if (machine.rfind("arm", 0) == 0) return kArchitectureArm;
  return kArchitectureUnknown;
}

uint16_t MachineOfArchitecture(uint16_t architecture) {
  switch (architecture) {
    case kArchitectureIntel: return kImageMachineI386;
    case kArchitectureArm: return kImageMachineArmNt;
    case kArchitectureIa64: return kImageMachineIa64;
    case kArchitectureArm64: return kImageMachineArm64;
    // An unknown architecture reports the AMD64 machine.
    default: return kImageMachineAmd64;
  }
}

// Negative integers and non-numbers give none, so "installed_kb": -1 makes
// PhysicallyInstalledMemoryKb return none.
std::optional<uint64_t> JsonUnsigned(const nlohmann::json& value) {
  if (value.is_number_unsigned() || (value.is_number_integer() && value.get<long long>() >= 0)) {
    return value.get<uint64_t>();
  }
  return std::nullopt;
}

// Pages that the kernel's zones count as present: each lies in an online memory block.
std::optional<uint64_t> PresentBytes(const fs::path& zoneinfo) {
  std::istringstream in(ReadSmallFile(zoneinfo).value_or(std::string()));
  uint64_t pages = 0;
  bool any = false;
  // Sums the number after every "present" word, over all zones of all nodes. For example, 262144
  // pages of 4096 bytes give 1 GiB.
  for (std::string word; in >> word;) {
    if (word != "present") continue;
    uint64_t count = 0;
    if (!(in >> count)) break;
    pages += count;
    any = true;
  }
  const long page_size = ::sysconf(_SC_PAGESIZE);
  // A missing file or no "present" field gives none, which makes the caller read each block's
  // online file.
  if (!any || page_size <= 0) return std::nullopt;
  return pages * static_cast<uint64_t>(page_size);
}

// Each block's own "online" file: a read per block, which hosts with many blocks feel.
uint64_t CountOnlineBlocks(const std::vector<fs::path>& blocks) {
  uint64_t online = 0;
  for (const fs::path& block : blocks) {
    std::string state = ReadSmallFile(block / "online").value_or(std::string());
    // A block without the "online" file cannot be taken offline: it is always present.
    if (state.empty() || state[0] == '1') ++online;
  }
  return online;
}

std::optional<uint64_t> HostInstalledMemoryKb() {
  // The result, none included, is computed once and kept here. NoDestructor keeps the static alive
  // through exit.
  static NoDestructor<PerProcessValue<std::optional<uint64_t>>> known;
  return known->Get([] { return InstalledMemoryKbFromBlocks("/sys/devices/system/memory", "/proc/zoneinfo"); });
}

std::set<std::string> HostCpuFlags() {
  static NoDestructor<PerProcessValue<std::set<std::string>>> known;
  return known->Get([] { return CpuinfoFlags(ReadSmallFile("/proc/cpuinfo").value_or(std::string())); });
}

bool HostVirtualizationEnabled() {
  std::error_code ec;
  // The host's own CPUID leaves feed the check. An error probing /dev/kvm counts as no device.
  return VirtualizationEnabledFrom([](uint32_t leaf) { return HostCpuid(leaf); }, HostCpuFlags(),
                                   fs::exists("/dev/kvm", ec));
}

bool HostSlat() {
  std::set<std::string> flags = HostCpuFlags();
  // Second-level address translation is read only from the cpuinfo flags: Intel's "ept" or AMD's
  // "npt", found in either "flags" or "vmx flags".
  return flags.count("ept") > 0 || flags.count("npt") > 0;
}

}  // namespace

std::optional<NtVersionNumbers> GetNtVersionNumbers() {
  nlohmann::json os = MachineValue("os");
  // Only an explicit "ntdll": false gives none. A missing key compares a null value to false,
  // which is unequal.
  if (os.is_object() && os.value("ntdll", nlohmann::json()) == false) return std::nullopt;
  OsVersion version = GetOsVersion();
  uint32_t flags = kReleaseBuildFlags;
  if (os.is_object()) {
    // A non-negative "build_flags" replaces the release flags, truncated to 32 bits. With the
    // default flags, build 19045 (0x4A65) becomes 0xF0004A65.
    if (auto described = JsonUnsigned(os.value("build_flags", nlohmann::json()))) flags = static_cast<uint32_t>(*described);
  }
  return NtVersionNumbers{version.major, version.minor, version.build | flags};
}

uint16_t SystemInfoArchitecture() {
  if (auto described = ArchitectureByName(MachineValue("native_arch"))) return *described;
  return HostArchitecture();
}

std::optional<uint16_t> NativeMachine() {
  nlohmann::json described = MachineValue("native_machine");
  // false gives none and an integer is taken as is. An unrecognized name or any other value falls
  // to the machine matching SystemInfoArchitecture, so "native_arch" steers this too.
  if (described.is_boolean() && !described.get<bool>()) return std::nullopt;
  if (described.is_number_integer()) return described.get<uint16_t>();
  if (described.is_string()) {
    std::string name = ToLowerAscii(described.get<std::string>());
    if (name == "x86" || name == "i386") return kImageMachineI386;
    if (name == "x64" || name == "amd64") return kImageMachineAmd64;
    if (name == "arm64") return kImageMachineArm64;
    if (name == "arm") return kImageMachineArmNt;
    if (name == "ia64") return kImageMachineIa64;
  }
  return MachineOfArchitecture(SystemInfoArchitecture());
}

uint32_t LogicalProcessorCount() {
  if (auto described = JsonUnsigned(MachineValue("logical_processors"))) {
    return static_cast<uint32_t>(*described);
  }
  long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  // If sysconf fails, one processor is still reported.
  return online > 0 ? static_cast<uint32_t>(online) : 1;
}

std::optional<uint64_t> InstalledMemoryKbFromBlocks(const fs::path& memory_dir, const fs::path& zoneinfo) {
  std::string size_text = ReadSmallFile(memory_dir / "block_size_bytes").value_or(std::string());
  if (size_text.empty()) return std::nullopt;
  // The size file is hexadecimal text: "8000000" is 134217728 bytes, or 128 MiB.
  const uint64_t block_size = std::strtoull(size_text.c_str(), nullptr, 16);
  std::vector<fs::path> blocks;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(memory_dir, ec)) {
    std::string name = entry.path().filename().string();
    // Only entries whose names start with "memory" and are longer than it, such as "memory32",
    // count as blocks.
    if (name.rfind("memory", 0) != 0 || name.size() == 6) continue;
    blocks.push_back(entry.path());
  }
  // An unparsable or zero block size, or no blocks, gives none.
  if (block_size == 0 || blocks.empty()) return std::nullopt;
  // The present pages fill more than all blocks but one: then no block can be offline, and the
  // blocks need not be asked one by one.
  const std::optional<uint64_t> present = PresentBytes(zoneinfo);
  // With 10 blocks of 128 MiB, 1200 MiB present exceeds 9 × 128 = 1152 MiB, so all 10 count. With
  // 1100 MiB present, each online file is read.
  const bool all_online = present && *present > (blocks.size() - 1) * block_size;
  const uint64_t online = all_online ? blocks.size() : CountOnlineBlocks(blocks);
  if (online == 0) return std::nullopt;
  // For example, 10 blocks × 134217728 bytes / 1024 gives 1310720 KiB.
  return online * block_size / 1024;
}

std::optional<uint64_t> PhysicallyInstalledMemoryKb() {
  nlohmann::json memory = MachineValue("memory");
  // Once "installed_kb" is present, its value decides with no host fallback: false or any other
  // non-number gives none.
  if (memory.is_object() && memory.contains("installed_kb")) return JsonUnsigned(memory["installed_kb"]);
  return HostInstalledMemoryKb();
}

uint64_t TotalPhysicalMemoryBytes() {
  nlohmann::json memory = MachineValue("memory");
  if (memory.is_object()) {
    if (auto described = JsonUnsigned(memory.value("total_bytes", nlohmann::json()))) return *described;
  }
  struct sysinfo info {};
  if (::sysinfo(&info) != 0) return 0;
  // totalram counts units of mem_unit bytes. A failing sysinfo gives 0.
  return static_cast<uint64_t>(info.totalram) * info.mem_unit;
}

std::set<std::string> CpuinfoFlags(std::string_view cpuinfo) {
  std::istringstream in{std::string(cpuinfo)};
  std::set<std::string> flags;
  std::string line;
  while (std::getline(in, line)) {
    // Only the first processor's block is read, so flags of later processors never join the set.
    if (line.empty()) break;  // the end of the first processor's block
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    // Trailing spaces and tabs before the colon are trimmed, so "flags\t\t: fpu vme" gives the key
    // "flags".
    std::string key = line.substr(0, line.find_last_not_of(" \t", colon - 1) + 1);
    if (key != "flags" && key != "vmx flags") continue;
    std::istringstream words(line.substr(colon + 1));
    for (std::string word; words >> word;) flags.insert(word);
  }
  return flags;
}

bool VirtualizationEnabledFrom(const std::function<CpuidRegisters(uint32_t)>& cpuid,
                               const std::set<std::string>& cpuinfo_flags, bool kvm_device) {
  // Leaf 0 spells the vendor in EBX, EDX and ECX order across 12 bytes. The thirteenth byte stays
  // zero and ends the string.
  const CpuidRegisters r = cpuid(0);
  char id[13] = {};
  std::memcpy(id, &r.ebx, 4);
  std::memcpy(id + 4, &r.edx, 4);
  std::memcpy(id + 8, &r.ecx, 4);
  const bool intel = std::string(id) == "GenuineIntel";
  const bool amd = std::string(id) == "AuthenticAMD";
  // Intel VMX is leaf 1 ECX bit 5 and AMD SVM is leaf 0x80000001 ECX bit 2. Each leaf is asked
  // only for its vendor, and other vendors give false.
  const bool bit = (intel && (cpuid(1).ecx & (1u << 5))) || (amd && (cpuid(0x80000001).ecx & (1u << 2)));
  if (!bit) return false;
  // The processor bit alone is not enough: the kernel's flag or KVM's device must also be present.
  return cpuinfo_flags.count(intel ? "vmx" : "svm") > 0 || kvm_device;
}

bool IsProcessorFeaturePresent(uint32_t feature) {
  nlohmann::json features = MachineValue("processor_features");
  if (features.is_object()) {
    // Keys are decimal feature numbers as text. A missing or non-boolean entry falls through to
    // the host answer.
    auto it = features.find(std::to_string(feature));
    if (it != features.end() && it->is_boolean()) return it->get<bool>();
  }
  if (feature == kProcessorFeatureVirtFirmwareEnabled) return HostVirtualizationEnabled();
  if (feature == kProcessorFeatureSlat) return HostSlat();
  return false;
}

}  // namespace platform
