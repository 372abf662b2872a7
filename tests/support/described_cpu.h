// machine.json "cpuid" tables for whole processors, so that tests can describe an Intel, AMD or VIA
// processor, or one under Hyper-V. Every leaf left out answers zeros.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json_fwd.hpp>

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
  DescribedCpu& MaxExtendedLeaf(uint32_t leaf) { max_extended_leaf_ = leaf; return *this; }

  nlohmann::json Table() const;

 private:
  std::string vendor_;
  std::string brand_;
  bool vmx_ = false;
  bool svm_ = false;
  bool hyperv_ = false;
  uint32_t max_leaf_ = 0x16;
  uint32_t max_extended_leaf_ = 0x80000008;
};

}  // namespace testing_support
