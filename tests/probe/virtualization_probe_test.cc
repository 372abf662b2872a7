/*
 * Tests param::VirtualizationProbe, which writes HyperVState and VtState qwords under the product
 * key from processor and system facts, and leaves the graphics detector ready. Each case describes
 * a machine and resets the cached machine info so the new description is read. It then runs the
 * probe under an auto-advancing fake clock and reads the stored values back.
 */
#include "probe/virtualization_probe.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <nlohmann/json.hpp>

#include "base/fake_clock.h"
#include "base/machine_info.h"
#include "base/product_env.h"
#include "base/registry.h"
#include "probe/graphic_info_detector.h"
#include "tests/probe/product_machine.h"
#include "tests/support/described_cpu.h"
#include "tests/support/temp_machine_root.h"

using platform::WStringView;
using testing_support::DescribedCpu;
using testing_support::TempMachineRoot;

namespace probe {

namespace {

// The qword is reinterpreted as signed to compare with the cases' optional<int64_t>; a missing
// value stays nullopt.
std::optional<int64_t> StoredNumber(WStringView name) {
  std::optional<uint64_t> value = testing_support::StoredQword(testing_support::kProductKey, name);
  return value ? std::optional<int64_t>(static_cast<int64_t>(*value)) : std::nullopt;
}

void RunProbe() {
  base::FakeClock clock;
  clock.SetAutoAdvance(true);
  base::ScopedClockOverride use(clock);
  auto start = clock.Now();
  param::VirtualizationProbe();
  // The probe spends at least 500 ms of fake time; auto-advance makes that pass at once.
  EXPECT_GE(clock.Now() - start, std::chrono::milliseconds(500));
}

// VtState is 1 only when the processor has the vendor's bit and the firmware flag is on; a running
// hypervisor gives 1 without either. A vendor with no known bit gets no VtState, and 6.1 gets no
// value at all.
TEST(VirtualizationProbe, WritesStatesFromTheProcessorAndTheSystem) {
  struct Case {
    const char* name;
    nlohmann::json cpuid;
    bool firmware_enabled;
    const char* os_version;  // major.minor
    std::optional<int64_t> hyperv;
    std::optional<int64_t> vt;
  } cases[] = {
      {"Intel with VMX enabled", DescribedCpu("GenuineIntel").Vmx().Table(), true, "10.0", 0, 1},
      {"Intel with VMX off in the firmware", DescribedCpu("GenuineIntel").Vmx().Table(), false, "10.0", 0, 0},
      {"Intel without VMX", DescribedCpu("GenuineIntel").Table(), true, "10.0", 0, 0},
      {"AMD with SVM enabled", DescribedCpu("AuthenticAMD").Svm().Table(), true, "10.0", 0, 1},
      {"AMD with SVM off in the firmware", DescribedCpu("AuthenticAMD").Svm().Table(), false, "10.0", 0, 0},
      // Hyper-V running: usable without looking at the processor's bits.
      {"Intel under Hyper-V", DescribedCpu("GenuineIntel").HyperV().Table(), false, "10.0", 1, 1},
      {"VIA under Hyper-V", DescribedCpu("CentaurHauls").HyperV().Table(), false, "10.0", 1, 1},
      {"another vendor: no VtState", DescribedCpu("CentaurHauls").Vmx().Table(), true, "10.0", 0, std::nullopt},
      {"Windows 7 writes nothing", DescribedCpu("GenuineIntel").Vmx().Table(), true, "6.1", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    TempMachineRoot root;
    base::MultiInst::Instance().Init(u"Tessaro");
    unsigned major = 0, minor = 0;
    // "10.0" parses to 10 and 0; build 7601 goes with major 6 and 19045 with everything else.
    std::sscanf(c.os_version, "%u.%u", &major, &minor);
    root.DescribeMachine({{"cpuid", c.cpuid},
                          {"processor_features", {{"21", c.firmware_enabled}}},
                          {"os", {{"major", major}, {"minor", minor}, {"build", major == 6 ? 7601 : 19045}}}});
    // Without the reset, the probe would read machine facts cached from the previous case.
    base::ResetMachineInfoForTesting();
    RunProbe();
    EXPECT_EQ(StoredNumber(u"HyperVState"), c.hyperv) << c.name;
    EXPECT_EQ(StoredNumber(u"VtState"), c.vt) << c.name;
  }
  // The reset keeps the last case's facts from reaching later tests.
  base::ResetMachineInfoForTesting();
}

// On the host the probe writes what the system answers for it. How the host's answer is made from
// the processor and the kernel is the system layer's, tested there against fixed processor facts.
TEST(VirtualizationProbe, OnTheHostWritesTheSystemsAnswers) {
  TempMachineRoot root;
  base::MultiInst::Instance().Init(u"Tessaro");
  base::ResetMachineInfoForTesting();
  RunProbe();
  EXPECT_EQ(StoredNumber(u"HyperVState"), base::IsHyperVPresent());
  const int32_t vt = base::IsVirtualizationAvailable();
  // -1 from the system layer means no answer, and then no VtState is written.
  EXPECT_EQ(StoredNumber(u"VtState"), vt == -1 ? std::nullopt : std::optional<int64_t>(vt));
  EXPECT_TRUE(GraphicInfoDetector::GetInstance().ready);
  base::ResetMachineInfoForTesting();
}

}  // namespace

}  // namespace probe
