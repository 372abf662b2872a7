/*
 * Checks the cpuid lookup against a machine description. An exact "leaf:subleaf" key wins over a
 * bare leaf key, which wins over "*". Leaves with no key at all fall through to the real
 * processor. Keys may be hex or decimal text, and register values may be numbers, hex text or
 * short text packed as bytes. TempMachineRoot gives each test its own description, which
 * DescribeMachine fills before Cpuid is called.
 */
#include "platform/hardware/cpuid.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <nlohmann/json.hpp>

#include "tests/support/temp_machine_root.h"

using platform::Cpuid;
using platform::CpuidRegisters;

namespace {

// Joins the vendor string from ebx, edx and ecx in that order; the zeroed 13th byte ends the
// string after the 12 characters.
std::string VendorOf(const CpuidRegisters& r) {
  char id[13] = {};
  std::memcpy(id, &r.ebx, 4);
  std::memcpy(id + 4, &r.edx, 4);
  std::memcpy(id + 8, &r.ecx, 4);
  return id;
}

bool Same(const CpuidRegisters& a, const CpuidRegisters& b) {
  return a.eax == b.eax && a.ebx == b.ebx && a.ecx == b.ecx && a.edx == b.edx;
}

}  // namespace

TEST(Cpuid, DescribedLeavesAnswerBySubleafThenLeafThenStar) {
  testing_support::TempMachineRoot root;
  root.DescribeMachine({{"cpuid",
                         {{"0x4", {1, 2, 3, 4}},
                          {"0x4:1", {5, 6, 7, 8}},
                          {"2147483650", {"0x80000004", "Genu", "AB", 0}},
                          {"*", {9, 9, 9, 9}}}}});
  // 2147483650 is 0x80000002 written in decimal. "Genu" packed first character lowest gives
  // 0x756E6547, and "AB" gives 0x4241.
  struct Case {
    uint32_t leaf, subleaf;
    CpuidRegisters want;
  } cases[] = {
      {4, 0, {1, 2, 3, 4}},   // the leaf's entry answers any subleaf...
      {4, 1, {5, 6, 7, 8}},   // ...but an exact subleaf entry wins
      {4, 7, {1, 2, 3, 4}},
      {0x80000002, 0, {0x80000004, 0x756E6547, 0x4241, 0}},  // decimal key, hex text, text as bytes
      {0, 0, {9, 9, 9, 9}},   // "*" for everything else
      {0x40000000, 0, {9, 9, 9, 9}},
  };
  for (const Case& c : cases) {
    CpuidRegisters got = Cpuid(c.leaf, c.subleaf);
    EXPECT_TRUE(Same(got, c.want)) << std::hex << "leaf 0x" << c.leaf << ":" << c.subleaf << " gave " << got.eax << " "
                                   << got.ebx << " " << got.ecx << " " << got.edx;
  }
}

TEST(Cpuid, UndescribedLeavesComeFromTheProcessor) {
  testing_support::TempMachineRoot root;
  root.DescribeMachine({{"cpuid", {{"0x1", {1, 1, 1, 1}}}}});
  // Only leaf 1 is described, so leaf 0 must match the processor exactly while leaf 1 takes the
  // described value.
  EXPECT_TRUE(Same(Cpuid(0), platform::HostCpuid(0)));
  EXPECT_EQ(Cpuid(1).eax, 1u);
#if defined(__x86_64__)
  // The real instruction: its vendor is the one the kernel saw.
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::string line, kernel_vendor;
  while (std::getline(cpuinfo, line)) {
    // rfind at position 0 is a starts-with test; the value begins two characters past the colon,
    // skipping ": ".
    if (line.rfind("vendor_id", 0) == 0) {
      kernel_vendor = line.substr(line.find(':') + 2);
      break;
    }
  }
  ASSERT_FALSE(kernel_vendor.empty());
  EXPECT_EQ(VendorOf(platform::HostCpuid(0)), kernel_vendor);
#endif
}
