// machine.json "cpuid" tables for whole processors, so that tests can describe an Intel, AMD or VIA
// processor, or one under Hyper-V. Every leaf left out answers zeros.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

namespace testing_support {

// Four characters as a register's little-endian bytes.
inline uint32_t RegisterOf(const std::string& text, size_t at) {
  uint32_t value = 0;
  for (size_t i = 0; i < 4 && at + i < text.size(); ++i) value |= uint32_t(static_cast<unsigned char>(text[at + i])) << (8 * i);
  return value;
}

class DescribedCpu {
 public:
  explicit DescribedCpu(std::string vendor) : vendor_(std::move(vendor)) {}  // 12 characters
  DescribedCpu& Brand(std::string brand) { brand_ = std::move(brand); return *this; }
  DescribedCpu& Vmx() { vmx_ = true; return *this; }        // leaf 1 ECX bit 5
  DescribedCpu& Svm() { svm_ = true; return *this; }        // leaf 0x80000001 ECX bit 2
  DescribedCpu& HyperV() { hyperv_ = true; return *this; }  // a Microsoft hypervisor with its leaves
  DescribedCpu& MaxLeaf(uint32_t leaf) { max_leaf_ = leaf; return *this; }

  nlohmann::json Table() const {
    nlohmann::json table = {{"*", {0, 0, 0, 0}}};
    table["0x0"] = {max_leaf_, RegisterOf(vendor_, 0), RegisterOf(vendor_, 8), RegisterOf(vendor_, 4)};
    uint32_t leaf1_ecx = (vmx_ ? 1u << 5 : 0) | (hyperv_ ? 1u << 31 : 0);
    table["0x1"] = {0x000A0655, 0, leaf1_ecx, 0};
    table["0x80000000"] = {0x80000008, 0, 0, 0};
    table["0x80000001"] = {0, 0, svm_ ? 1u << 2 : 0, 0};
    std::string brand = brand_;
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

 private:
  std::string vendor_;
  std::string brand_;
  bool vmx_ = false;
  bool svm_ = false;
  bool hyperv_ = false;
  uint32_t max_leaf_ = 0x16;
};

}  // namespace testing_support
