/*
 * Runs ReadProcessorBrand against CPUID tables built by DescribedCpu. The brand text keeps its
 * leading blanks and all 48 characters, and it stops at the first zero byte. It is absent when it
 * would be empty, when the highest extended leaf falls short of the brand leaves, or when there
 * are no leaves.
 */
#include "probe/processor_brand.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/described_cpu.h"
#include "tests/support/temp_machine_root.h"

using base::vezk_guid::ReadProcessorBrand;
using testing_support::DescribedCpu;
using testing_support::TempMachineRoot;

namespace probe {

namespace {

TEST(ReadProcessorBrand, DescribedProcessors) {
  const std::string full48 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuv";
  struct Case {
    const char* name;
    nlohmann::json cpuid;
    bool has_brand;
    std::string brand;
  } cases[] = {
      {"leading blanks kept", DescribedCpu("GenuineIntel").Brand("       Intel(R) Core(TM) i7 CPU @ 3.20GHz").Table(),
       true, "       Intel(R) Core(TM) i7 CPU @ 3.20GHz"},
      {"all 48 characters", DescribedCpu("AuthenticAMD").Brand(full48).Table(), true, full48},
      {"text after the first zero byte dropped",
       DescribedCpu("GenuineIntel").Brand(std::string("Intel\0junk", 10)).Table(), true, "Intel"},
      {"first byte zero", DescribedCpu("GenuineIntel").Brand("").Table(), false, ""},
      {"brand leaves beyond the highest extended leaf",
       DescribedCpu("GenuineIntel").Brand("Intel(R) Xeon(R)").MaxExtendedLeaf(0x80000003).Table(), false, ""},
      {"no leaves at all", {{"*", {0, 0, 0, 0}}}, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempMachineRoot root;
    root.DescribeMachine({{"cpuid", c.cpuid}});
    // Starts non-empty to show that a failed read clears the output.
    std::string brand = "left over";
    EXPECT_EQ(ReadProcessorBrand(&brand), c.has_brand);
    EXPECT_EQ(brand, c.brand);
  }
}

}  // namespace

}  // namespace probe
