// machine.json "cpuid" tables for whole processors, so that tests can describe an Intel, AMD or VIA
// processor, one with no leaves, or one under Hyper-V.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

namespace testing_support {

struct DescribedCpu {
  std::string vendor = "GenuineIntel";  // 12 characters
  std::string brand;                    // up to 48 characters
  bool vmx = false;                     // leaf 1 ECX bit 5
  bool svm = false;                     // leaf 0x80000001 ECX bit 2
  bool hyperv = false;                  // a Microsoft hypervisor with its leaves
  uint32_t max_leaf = 0x16;
};

// Four characters as a register's little-endian bytes.
inline uint32_t RegisterOf(const std::string& text, size_t at) {
  uint32_t value = 0;
  for (size_t i = 0; i < 4 && at + i < text.size(); ++i) value |= uint32_t(static_cast<unsigned char>(text[at + i])) << (8 * i);
  return value;
}

inline nlohmann::json CpuidTable(const DescribedCpu& cpu) {
  nlohmann::json table = {{"*", {0, 0, 0, 0}}};
  const std::string& v = cpu.vendor;
  table["0x0"] = {cpu.max_leaf, RegisterOf(v, 0), RegisterOf(v, 8), RegisterOf(v, 4)};
  uint32_t leaf1_ecx = (cpu.vmx ? 1u << 5 : 0) | (cpu.hyperv ? 1u << 31 : 0);
  table["0x1"] = {0x000A0655, 0, leaf1_ecx, 0};
  table["0x80000000"] = {0x80000008, 0, 0, 0};
  table["0x80000001"] = {0, 0, cpu.svm ? 1u << 2 : 0, 0};
  std::string brand = cpu.brand;
  brand.resize(48, '\0');
  for (uint32_t leaf = 0; leaf < 3; ++leaf) {
    size_t at = leaf * 16;
    char key[16];
    std::snprintf(key, sizeof key, "0x%x", 0x80000002 + leaf);
    table[key] = {RegisterOf(brand, at), RegisterOf(brand, at + 4), RegisterOf(brand, at + 8), RegisterOf(brand, at + 12)};
  }
  if (cpu.hyperv) {
    const std::string hv = "Microsoft Hv";
    table["0x40000000"] = {0x4000000B, RegisterOf(hv, 0), RegisterOf(hv, 4), RegisterOf(hv, 8)};
    table["0x40000001"] = {0x31237648, 0, 0, 0};
    table["0x40000003"] = {0, 0x800, 0, 0};
  }
  return table;
}

}  // namespace testing_support
