/*
 * Tests the machine probes: per-process processor usage and private memory, the display adapter
 * list with vendor codes and driver registry values, the Windows display name, the
 * performance-mode text, and the nine-fact system summary. Each test sets facts through
 * TempMachineRoot's described machine and registry writes, then compares the probe's answer.
 * Pauses inside the probes are measured on a fake clock, so nothing really sleeps. Processor
 * sampling needs real kernel time to pass, so SampleDriven moves the fake clock by hand once the
 * counters have moved.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>
#include <nlohmann/json.hpp>

#include "base/fake_clock.h"
#include "base/product_env.h"
#include "base/registry.h"
#include "base/text_conv.h"
#include "platform/hardware/memory_status.h"
#include "platform/process/process.h"
#include "probe/display_adapters.h"
#include "probe/process_probes.h"
#include "probe/system_summary.h"
#include "tests/support/described_cpu.h"
#include "tests/support/registry_values.h"
#include "tests/support/temp_machine_root.h"

using platform::WString;
using testing_support::DescribedCpu;
using testing_support::TempMachineRoot;

namespace probe {

namespace {

// Installs an auto-advancing fake clock for its own lifetime. clock_ is declared before use_, so
// the override is built after the clock and destroyed before it.
class FakeTime {
 public:
  FakeTime() : use_(clock_) { clock_.SetAutoAdvance(true); }
  // Fake time spent by fn.
  template <typename Fn>
  std::chrono::milliseconds Spent(Fn fn) {
    // Auto-advance moves fake time forward by each pause fn takes, so the difference is the total
    // of its pauses.
    auto start = clock_.Now();
    fn();
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock_.Now() - start);
  }

 private:
  base::FakeClock clock_;
  base::ScopedClockOverride use_;
};

// The processor counters of the machine move with real time only: each pause of the sampling lets
// them move before the fake clock passes the pause.
int32_t SampleDriven(uint32_t pid) {
  // This clock has no auto-advance, so a pause in the sampler blocks until this thread calls
  // Advance.
  base::FakeClock clock;
  base::ScopedClockOverride use(clock);
  int32_t usage = -2;
  std::atomic<bool> done{false};
  // The probe runs on a worker thread while this thread releases each of its pauses.
  std::thread worker([&] {
    usage = GetProcessCpuUsage(pid);
    done = true;
  });
  while (!done) {
    // Waits up to 50 ms for one sleeper on the fake clock; if there is none, it loops back to
    // re-check done.
    if (!clock.WaitForBlocked(1, std::chrono::milliseconds(50))) continue;
    std::optional<platform::SystemTimes> before = platform::GetSystemTimes();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Spins until the kernel time counter moves, or for 30 s of real time at most, so the two
    // samples on either side of the pause can differ.
    while (platform::GetSystemTimes()->kernel == before->kernel && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::yield();
    }
    // 250 ms is the sampler's pause, the same amount the timing checks below expect.
    clock.Advance(std::chrono::milliseconds(250));
  }
  worker.join();
  return usage;
}

// A new process id is sampled twice with a pause between. After that, a known id answers at once
// until pruning drops its sampler.
TEST(GetProcessCpuUsage, NewProcessIsMeasuredTwiceKnownOneAnswersAtOnce) {
  TempMachineRoot root;
  const uint32_t self = static_cast<uint32_t>(::getpid());
  int32_t usage = SampleDriven(self);
  EXPECT_GE(usage, 0);
  EXPECT_LE(usage, 100);

  FakeTime time;
  EXPECT_EQ(time.Spent([&] { EXPECT_GE(GetProcessCpuUsage(self), 0); }), std::chrono::milliseconds(0));
  // An empty set forgets nothing; a set without the process forgets it: measured anew, with a pause.
  PruneCpuUsageSamplers({});
  // The pruning set was empty, so the sampler is kept and there is still no pause.
  EXPECT_EQ(time.Spent([&] { GetProcessCpuUsage(self); }), std::chrono::milliseconds(0));
  PruneCpuUsageSamplers({self + 1});
  // self + 1 is the only id kept, so self's sampler is forgotten and the pause comes back.
  EXPECT_GE(time.Spent([&] { GetProcessCpuUsage(self); }), std::chrono::milliseconds(250));
}

TEST(GetProcessCpuUsage, NoProcessGivesMinusOne) {
  TempMachineRoot root;
  FakeTime time;
  // Process id 0 is refused at once with no pause.
  EXPECT_EQ(time.Spent([] { EXPECT_EQ(GetProcessCpuUsage(0), -1); }), std::chrono::milliseconds(0));
  // A process id that no process has: three tries and their pauses.
  EXPECT_EQ(time.Spent([] { EXPECT_EQ(GetProcessCpuUsage(0x7FFFFFF0), -1); }), std::chrono::milliseconds(750));
}

uint64_t OwnPrivateKb() {
  // Opens the test's own process so the reading reflects the vector allocated below.
  platform::OpenProcessResult self = platform::OpenProcess(static_cast<uint32_t>(::getpid()));
  return GetProcessPrivateMemoryKb(self.process);
}

TEST(GetProcessPrivateMemoryKb, CountsTouchedPrivateMemory) {
  TempMachineRoot root;
  // 64 MiB; memset writes every byte so the pages are actually committed.
  constexpr size_t kSize = 64 << 20;
  uint64_t before = OwnPrivateKb();
  EXPECT_GT(before, 0u);
  std::vector<char> block(kSize);
  std::memset(block.data(), 1, kSize);
  uint64_t after = OwnPrivateKb();
  // Expects growth of at least 65536 KB minus 1024 KB, which allows for other frees while the
  // block is touched.
  EXPECT_GE(after, before + (kSize >> 10) - 1024);
  // A default, empty handle counts as zero.
  EXPECT_EQ(GetProcessPrivateMemoryKb(platform::ProcessHandle()), 0u);
}

TEST(EnumerateDisplayAdapters, DescribedAdaptersWithTheirDriverKeys) {
  TempMachineRoot root;
  // Three adapters: the first has two hardware ids and a driver key, the second has an ACPI id
  // whose vendor part is not hex, and the third has only a hardware id.
  root.DescribeMachine({{"display_adapters",
                         {{{"description", "NVIDIA GeForce GTX 1050 Ti"},
                           {"hardware_id", {"PCI\\VEN_10DE&DEV_1C82&SUBSYS_11BF1043&REV_A1", "PCI\\VEN_10DE&DEV_1C82"}},
                           {"driver", "{4d36e968-e325-11ce-bfc1-08002be10318}\\0001"}},
                          {{"description", "Qualcomm(R) Adreno(TM) 690 GPU"}, {"hardware_id", "ACPI\\VEN_QCOM&DEV_043A"}},
                          {{"hardware_id", "PCI\\VEN_8086&DEV_3e9b"}}}}});
  // The driver value names a subkey under the display class key, and the driver date and version
  // are read from there.
  const WString key = u"SYSTEM\\CurrentControlSet\\Control\\Class\\{4d36e968-e325-11ce-bfc1-08002be10318}\\0001";
  base::reg::SetString(base::reg::Hive::kLocalMachine, key, u"DriverDate", u"5-3-2023");
  base::reg::SetString(base::reg::Hive::kLocalMachine, key, u"DriverVersion", u"31.0.15.3179");

  std::vector<DisplayAdapterInfo> adapters = EnumerateDisplayAdapters();
  ASSERT_EQ(adapters.size(), 3u);
  // Vendor codes come from VendorCodeOfHardwareId: 10DE gives 3, the ACPI id gives 4, and 8086
  // gives 1.
  EXPECT_EQ(adapters[0].vendor_code, 3);
  EXPECT_EQ(adapters[0].description, u"NVIDIA GeForce GTX 1050 Ti");
  EXPECT_EQ(adapters[0].driver_date, u"5-3-2023");
  EXPECT_EQ(adapters[0].driver_version, u"31.0.15.3179");
  EXPECT_EQ(adapters[0].vendor_id, u"10DE");
  EXPECT_EQ(adapters[0].device_id, u"1C82");
  EXPECT_EQ(adapters[1].vendor_code, 4);
  EXPECT_EQ(adapters[1].vendor_id, u"");  // "QCOM" is no hexadecimal id
  EXPECT_EQ(adapters[1].device_id, u"043A");
  EXPECT_EQ(adapters[1].driver_date, u"");
  EXPECT_EQ(adapters[2].vendor_code, 1);
  EXPECT_EQ(adapters[2].description, u"");
  EXPECT_EQ(adapters[2].device_id, u"3e9b");

  // Each adapter is its description followed by the driver date in brackets. Entries are joined
  // with \n, with none after the last, and a missing description or date is left empty.
  EXPECT_EQ(GetGpuListText(), u"NVIDIA GeForce GTX 1050 Ti(5-3-2023)\nQualcomm(R) Adreno(TM) 690 GPU()\n()");
  // false for display_adapters means there are no adapters at all, so the list and the text are
  // both empty.
  root.DescribeMachine({{"display_adapters", false}});
  EXPECT_TRUE(EnumerateDisplayAdapters().empty());
  EXPECT_EQ(GetGpuListText(), u"");
}

TEST(VendorCodeOfHardwareId, TestedInOrderWithLetterCase) {
  struct Case {
    const char16_t* id;
    int32_t want;
  } cases[] = {
      {u"PCI\\VEN_10DE&DEV_2504", 3}, {u"PCI\\VEN_1002&DEV_73BF", 2}, {u"PCI\\VEN_8086&DEV_9A49", 1},
      {u"PCI\\VEN_5143&DEV_0001", 4}, {u"ACPI\\VEN_QCOM&DEV_043A", 4}, {u"PCI\\VEN_1AF4&DEV_1050", 0},
      {u"PCI\\ven_10de&dev_2504", 0}, {u"", 0},
      // The first row that matches wins, wherever it stands in the text.
      {u"VEN_8086 VEN_10DE", 3},
  };
  // Matching is case-sensitive: "ven_10de" gives 0. In "VEN_8086 VEN_10DE" the 10DE row is checked
  // first and wins, giving 3.
  for (const Case& c : cases) EXPECT_EQ(VendorCodeOfHardwareId(c.id), c.want) << base::WideToUtf8(c.id);
}

// The name is a fixed prefix, the Windows name from major, minor and build, an architecture
// suffix, and DisplayVersion, or ReleaseId when that is missing. Build 22000 and up reads as 11,
// and ARM64 gets no suffix.
TEST(GetWindowsDisplayName, VersionArchitectureAndRelease) {
  struct Case {
    const char* name;
    nlohmann::json machine;
    const char16_t* display_version;
    const char16_t* release_id;
    const char16_t* want;
  } cases[] = {
      {"Windows 11 x64 23H2", {{"os", {{"major", 10}, {"minor", 0}, {"build", 22631}}}, {"native_arch", "x64"}}, u"23H2",
       u"2009", u"Microsoft Windows 11 64位 23H2"},
      {"Windows 10 x86 release id", {{"os", {{"major", 10}, {"minor", 0}, {"build", 19045}}}, {"native_arch", "x86"}},
       nullptr, u"2009", u"Microsoft Windows 10 32位 2009"},
      {"ARM64 has no suffix", {{"os", {{"major", 10}, {"minor", 0}, {"build", 22000}}}, {"native_arch", "ARM64"}}, nullptr,
       nullptr, u"Microsoft Windows 11 "},
      {"Windows 8.1", {{"os", {{"major", 6}, {"minor", 3}, {"build", 9600}}}, {"native_arch", "x64"}}, nullptr, nullptr,
       u"Microsoft Windows 8.1 64位 "},
      {"Windows 7", {{"os", {{"major", 6}, {"minor", 1}, {"build", 7601}}}, {"native_arch", "x64"}}, nullptr, nullptr,
       u"Microsoft Windows 7 64位 "},
      {"Vista has no name", {{"os", {{"major", 6}, {"minor", 0}, {"build", 6002}}}, {"native_arch", "x64"}}, nullptr, nullptr,
       u"Microsoft Windows  64位 "},
      {"no version numbers", {{"os", {{"ntdll", false}}}, {"native_arch", "x64"}}, nullptr, nullptr,
       u"Microsoft Windows  64位 "},
  };
  for (const Case& c : cases) {
    // Each case gets its own root, so registry values from one case do not reach the next.
    TempMachineRoot root;
    root.DescribeMachine(c.machine);
    const WString key = u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
    if (c.display_version)
      base::reg::SetString(base::reg::Hive::kLocalMachine, key, u"DisplayVersion", c.display_version);
    if (c.release_id) base::reg::SetString(base::reg::Hive::kLocalMachine, key, u"ReleaseId", c.release_id);
    EXPECT_EQ(GetWindowsDisplayName(), c.want) << c.name;
  }
}

// Only a qword of 0 to 3 maps to a text. 4, 1ull << 32 (whose low 32 bits are 0), a dword, or four
// bytes tagged as a qword all give empty.
TEST(GetPerformanceModeText, QwordsZeroToThree) {
  const WString key = u"SOFTWARE\\Quillon\\Tessaro\\Settings\\Common";
  struct Case {
    uint32_t type;
    testing_support::Bytes data;
    const char16_t* want;
  } cases[] = {
      {platform::kRegQword, testing_support::LittleEndian(0, 8), u"高"},
      {platform::kRegQword, testing_support::LittleEndian(1, 8), u"中"},
      {platform::kRegQword, testing_support::LittleEndian(2, 8), u"低"},
      {platform::kRegQword, testing_support::LittleEndian(3, 8), u"自定义"},
      {platform::kRegQword, testing_support::LittleEndian(4, 8), u""},
      {platform::kRegQword, testing_support::LittleEndian(1ull << 32, 8), u""},
      {platform::kRegDword, testing_support::LittleEndian(1, 4), u""},
      {platform::kRegQword, testing_support::LittleEndian(1, 4), u""},
  };
  for (const Case& c : cases) {
    TempMachineRoot root;
    // Each root starts with no stored value, which gives empty.
    EXPECT_EQ(GetPerformanceModeText(), u"");  // nothing stored
    ASSERT_EQ(testing_support::PutRaw(platform::Hive::kCurrentUser, key, u"PerformanceMode", c.type, c.data), 0u);
    EXPECT_EQ(GetPerformanceModeText(), c.want);
  }
}

TEST(CollectSystemInfo, NineLabelledFactsInOrder) {
  TempMachineRoot root;
  // Init is needed so the version-folder lookup used for facts[7] has an instance name to work
  // from.
  base::MultiInst::Instance().Init(u"Tessaro");
  // Total is 16 GiB − 300 MiB, which rounds up to 16; available is 9.5 GiB, which rounds down to
  // 9.
  constexpr uint64_t kGib = 1ull << 30;
  root.DescribeMachine({{"os", {{"major", 10}, {"minor", 0}, {"build", 19045}}},
                        {"native_arch", "x64"},
                        {"cpuid", DescribedCpu("GenuineIntel").Brand("  Intel(R) Core(TM) i5-9400F CPU @ 2.90GHz").Table()},
                        {"wmi", {{"Win32_BaseBoard", {{{"Manufacturer", "ASUSTeK"}, {"Product", "PRIME B365M-A"}}}}}},
                        {"memory", {{"total_bytes", 16 * kGib - 300 * (1 << 20)}, {"available_bytes", 9 * kGib + kGib / 2}}},
                        {"display_adapters", {{{"description", "Intel(R) UHD Graphics 630"}, {"hardware_id", "PCI\\VEN_8086&DEV_3E98"}}}}});
  base::reg::SetString(base::reg::Hive::kLocalMachine, u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion",
                       u"DisplayVersion", u"22H2");
  base::reg::SetString(base::reg::Hive::kLocalMachine, u"SOFTWARE\\Quillon\\Tessaro", u"Version", u"5.1.0.100");
  base::reg::SetString(base::reg::Hive::kLocalMachine, u"SOFTWARE\\Quillon\\Tessaro\\TessaroEmulator", u"Version",
                       u"5.1.0.90");
  base::reg::SetQword(base::reg::Hive::kCurrentUser, u"SOFTWARE\\Quillon\\Tessaro\\Settings\\Common",
                      u"PerformanceMode", 1);

  SystemFacts facts = CollectSystemInfo();
  std::vector<WString> labels;
  for (const auto& fact : facts) labels.push_back(fact.first);
  EXPECT_THAT(labels, testing::ElementsAre(u"操作系统", u"CPU型号", u"主板", u"内存", u"显卡型号", u"OpenGL版本",
                                           u"QuillonTessaro版本", u"QuillonTessaro路径", u"性能配置"));
  ASSERT_EQ(facts.size(), 9u);
  EXPECT_EQ(facts[0].second, u"Microsoft Windows 10 64位 22H2");
  // The brand is stored with two leading spaces, which are trimmed.
  EXPECT_EQ(facts[1].second, u"Intel(R) Core(TM) i5-9400F CPU @ 2.90GHz");
  EXPECT_EQ(facts[2].second, u"PRIME B365M-A");
  // Available rounded down, total rounded up.
  EXPECT_EQ(facts[3].second, u"9GB（可用）/ 16GB（总内存）");
  EXPECT_EQ(facts[4].second, u"Intel(R) UHD Graphics 630()");
  EXPECT_EQ(facts[5].second, u"");
  EXPECT_EQ(facts[6].second, u"5.1.0.100");
  // The path fact is the component version folder, which ends in the emulator's version, not the
  // main product's.
  EXPECT_EQ(facts[7].second, base::MultiInst::Instance().GetComponentVersionDir(1, false));
  EXPECT_THAT(base::WideToUtf8(facts[7].second), testing::EndsWith("\\5.1.0.90"));
  EXPECT_EQ(facts[8].second, u"中");
}

TEST(CollectSystemInfo, MemoryLineFollowsTheMachine) {
  constexpr uint64_t kGib = 1ull << 30;
  struct Case {
    nlohmann::json memory;
    const char16_t* want;
  } cases[] = {
      {{{"total_bytes", 8 * kGib}, {"available_bytes", 8 * kGib - 1}}, u"7GB（可用）/ 8GB（总内存）"},
      {{{"total_bytes", 8 * kGib + 1}, {"available_bytes", 0}}, u"0GB（可用）/ 9GB（总内存）"},
      {{{"total_bytes", 0}, {"available_bytes", kGib}}, u""},
  };
  for (const Case& c : cases) {
    TempMachineRoot root;
    root.DescribeMachine({{"memory", c.memory}});
    EXPECT_EQ(CollectSystemInfo()[3].second, c.want);
  }
  // The host's figures: /proc/meminfo's available memory.
  TempMachineRoot root;
  platform::MemoryStatus host = platform::GlobalMemoryStatus();
  std::optional<uint64_t> available = platform::ReadHostAvailableMemory("/proc/meminfo");
  ASSERT_TRUE(available.has_value());
  // The two readings are taken at different moments, so they may differ by up to 256 MiB.
  EXPECT_NEAR(static_cast<double>(host.available_physical), static_cast<double>(*available), 256.0 * (1 << 20));
  EXPECT_GT(host.total_physical, host.available_physical);
}

}  // namespace

}  // namespace probe
