/*
 * Tests the CPU usage sampler under a fake clock. The first call only primes, and later calls read
 * at most once per 250 ms. A set busy flag makes a call return the last value at once, and a
 * process that cannot be opened leaves all state untouched.
 */
#include "base/cpu_usage.h"

#include <gtest/gtest.h>

#include <chrono>

#include "base/fake_clock.h"
#include "platform/process/process.h"
#include "platform/core/thread_info.h"

namespace base {

namespace {

// Burns CPU until the system's time counters have moved, so that a sample has something to
// divide by however fast this machine is (bounded).
void LetSystemTimePass() {
  auto before = platform::GetSystemTimes();
  auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  volatile uint64_t spin = 0;
  while (std::chrono::steady_clock::now() < give_up) {
    for (int i = 0; i < 100000; ++i) spin = spin + i;
    auto now = platform::GetSystemTimes();
    // Both readings must exist and the kernel plus user totals must differ, which shows the system
    // counters have advanced.
    if (now && before && now->kernel + now->user != before->kernel + before->user) return;
  }
}

}  // namespace

TEST(CpuUsageSampler, PrimesThenGivesAPercentAtMostEvery250Ms) {
  base::FakeClock clock;
  base::ScopedClockOverride use(clock);
  CpuUsageSampler sampler(platform::CurrentProcessId());

  EXPECT_EQ(sampler.Sample(), CpuUsageSampler::kNoValue);  // primes
  const uint64_t primed_at = sampler.last_sample_ms;
  EXPECT_NE(primed_at, 0u);

  LetSystemTimePass();
  clock.Advance(std::chrono::milliseconds(250));
  // Exactly 250 ms after priming is not enough; the gap must exceed 250 ms.
  EXPECT_EQ(sampler.Sample(), CpuUsageSampler::kNoValue);  // not more than 250 ms: nothing read
  EXPECT_EQ(sampler.last_sample_ms, primed_at);

  clock.Advance(std::chrono::milliseconds(1));
  uint16_t usage = sampler.Sample();
  EXPECT_LE(usage, 100u);
  // The sample time moves to the fake clock's time, 251 ms past priming, and busy is released
  // again.
  EXPECT_EQ(sampler.last_sample_ms, primed_at + 251);
  EXPECT_EQ(sampler.busy.load(), 0);
}

TEST(CpuUsageSampler, ABusySamplerGivesItsLastValueAtOnce) {
  base::FakeClock clock;
  base::ScopedClockOverride use(clock);
  CpuUsageSampler sampler(platform::CurrentProcessId());
  sampler.last_usage = 42;
  sampler.busy = 1;  // another thread samples
  EXPECT_EQ(sampler.Sample(), 42u);
  EXPECT_EQ(sampler.busy.load(), 1);
  EXPECT_EQ(sampler.last_sample_ms, 0u);
}

TEST(CpuUsageSampler, AProcessThatCannotBeOpenedChangesNothing) {
  base::FakeClock clock;
  base::ScopedClockOverride use(clock);
  // Process id 0 serves as a process the sampler cannot open.
  CpuUsageSampler sampler(0);
  EXPECT_EQ(sampler.Sample(), CpuUsageSampler::kNoValue);
  clock.Advance(std::chrono::seconds(1));
  EXPECT_EQ(sampler.Sample(), CpuUsageSampler::kNoValue);
  EXPECT_EQ(sampler.last_sample_ms, 0u);
  EXPECT_EQ(sampler.busy.load(), 0);
}

}  // namespace base
