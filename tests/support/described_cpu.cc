/*
 * Turns a DescribedCpu's settings into the cpuid table: "*" answers zeros for every other leaf,
 * and each leaf key maps to four register values in EAX, EBX, ECX, EDX order.
 */
#include "tests/support/described_cpu.h"

#include <cstdio>

#include <nlohmann/json.hpp>

namespace testing_support {

nlohmann::json DescribedCpu::Table() const {
  nlohmann::json table = {{"*", {0, 0, 0, 0}}};
  // The vendor's characters 0-3 go to EBX, 4-7 to EDX and 8-11 to ECX, hence the offsets 0, 8, 4.
  table["0x0"] = {max_leaf_, RegisterOf(vendor_, 0), RegisterOf(vendor_, 8), RegisterOf(vendor_, 4)};
  uint32_t leaf1_ecx = (vmx_ ? 1u << 5 : 0) | (hyperv_ ? 1u << 31 : 0);
  table["0x1"] = {0x000A0655, 0, leaf1_ecx, 0};
  table["0x80000000"] = {max_extended_leaf_, 0, 0, 0};
  table["0x80000001"] = {0, 0, svm_ ? 1u << 2 : 0, 0};
  std::string brand = brand_;
  // Padded or cut to 48 bytes, 16 per leaf; leaf 0x80000003 takes bytes 16 to 31.
  brand.resize(48, '\0');
  for (uint32_t leaf = 0; leaf < 3; ++leaf) {
    size_t at = leaf * 16;
    char key[16];
    std::snprintf(key, sizeof key, "0x%x", 0x80000002 + leaf);
    table[key] = {RegisterOf(brand, at), RegisterOf(brand, at + 4), RegisterOf(brand, at + 8), RegisterOf(brand, at + 12)};
  }
  if (hyperv_) {
    const std::string hv = "Microsoft Hv";
    table["0x40000000"] = {0x4000000B, RegisterOf(hv, 0), RegisterOf(hv, 4), RegisterOf(hv, 8)};
    table["0x40000001"] = {0x31237648, 0, 0, 0};
    table["0x40000003"] = {0, 0x800, 0, 0};
  }
  return table;
}

}  // namespace testing_support
