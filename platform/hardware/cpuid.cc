/*
 * Answers CPUID queries from the machine description when it covers the leaf, and from the host
 * processor otherwise. The description's "cpuid" object maps keys "leaf", "leaf:subleaf" or "*" to
 * arrays of up to four register values in the order eax, ebx, ecx, edx. Each value is a number, a
 * "0x" hex string, or a short text packed byte by byte. Described rereads the description on every
 * call. Cpuid falls back to HostCpuid, which runs the instruction only on x86.
 */
#include "platform/hardware/cpuid.h"

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/core/machine_json.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace platform {
namespace {

// strtoull with base 0 reads "0x10" as 16, a leading "0" as octal, and anything else as decimal.
// The whole text must be used and fit in 32 bits, so "1a" gives none.
std::optional<uint32_t> ParseNumber(const std::string& text) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  unsigned long long value = std::strtoull(text.c_str(), &end, 0);
  if (*end != '\0' || value > 0xFFFFFFFFull) return std::nullopt;
  return static_cast<uint32_t>(value);
}

uint32_t RegisterValue(const nlohmann::json& value) {
  if (value.is_number_unsigned() || value.is_number_integer()) return value.get<uint32_t>();
  if (!value.is_string()) return 0;
  const std::string text = value.get<std::string>();
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) return ParseNumber(text).value_or(0);
  uint32_t bytes = 0;
  // Up to four characters, the first in the low byte: "abcd" puts 'a' in bits 0–7 and 'd' in bits
  // 24–31. Shorter text leaves the high bytes zero.
  for (size_t i = 0; i < text.size() && i < 4; ++i) bytes |= uint32_t(static_cast<unsigned char>(text[i])) << (8 * i);
  return bytes;
}

CpuidRegisters RegistersFrom(const nlohmann::json& entry) {
  CpuidRegisters r;
  if (!entry.is_array()) return r;
  uint32_t* slots[] = {&r.eax, &r.ebx, &r.ecx, &r.edx};
  // A non-array entry, or a short one, leaves the remaining registers as CpuidRegisters sets them
  // by default.
  for (size_t i = 0; i < 4 && i < entry.size(); ++i) *slots[i] = RegisterValue(entry[i]);
  return r;
}

// The described answer for (leaf, subleaf): an exact "leaf:subleaf" entry, else a "leaf" entry,
// else "*"; none when the description leaves the leaf to the host.
std::optional<CpuidRegisters> Described(uint32_t leaf, uint32_t subleaf) {
  nlohmann::json table = MachineValue("cpuid");
  if (!table.is_object()) return std::nullopt;
  const nlohmann::json* leaf_entry = nullptr;
  for (auto& [key, entry] : table.items()) {
    size_t colon = key.find(':');
    std::optional<uint32_t> described_leaf = ParseNumber(key.substr(0, colon));
    if (!described_leaf || *described_leaf != leaf) continue;
    if (colon == std::string::npos) {
      leaf_entry = &entry;
    } else if (ParseNumber(key.substr(colon + 1)) == subleaf) {
      return RegistersFrom(entry);
    }
  }
  if (leaf_entry) return RegistersFrom(*leaf_entry);
  if (auto any = table.find("*"); any != table.end()) return RegistersFrom(*any);
  return std::nullopt;
}

}  // namespace

CpuidRegisters HostCpuid(uint32_t leaf, uint32_t subleaf) {
  CpuidRegisters r;
#if defined(__x86_64__) || defined(__i386__)
  __cpuid_count(leaf, subleaf, r.eax, r.ebx, r.ecx, r.edx);
#endif
  return r;
}

CpuidRegisters Cpuid(uint32_t leaf, uint32_t subleaf) {
  if (auto described = Described(leaf, subleaf)) return *described;
  return HostCpuid(leaf, subleaf);
}

}  // namespace platform
