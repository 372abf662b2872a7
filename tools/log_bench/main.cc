// Costs of a log call: on a closed logger (one flag test, no allocation) and on an open one (the
// caller's formatting and queue append; the disk is the writer's). Runs against a scratch machine
// root. Exit code 1 when a closed call allocates.
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "base/log.h"
#include "platform/core/machine_root.h"

namespace {
// Counts every call to the global operator new in the process, from any thread, so the
// closed-logger loop can be checked for allocations.
std::atomic<long long> allocations{0};
}

void* operator new(std::size_t size) {
  ++allocations;
  // A zero-size request still gets a distinct pointer by asking malloc for one byte.
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

double NsPerCall(std::chrono::steady_clock::duration elapsed, long long calls) {
  return std::chrono::duration<double, std::nano>(elapsed).count() / static_cast<double>(calls);
}

}  // namespace

int main(int argc, char** argv) {
  // Arguments, all optional: closed calls, open lines per thread, thread count; atoll and atoi
  // give 0 for text that is not a number.
  const long long closed_calls = argc > 1 ? std::atoll(argv[1]) : 20'000'000;
  const int threads = argc > 3 ? std::atoi(argv[3]) : 4;
  const long long open_lines = argc > 2 ? std::atoll(argv[2]) : 200'000;
  const std::string text = "C:\\Program Files\\Tessaro\\Application";

  (void)base::Logger::Instance();
  long long before = allocations;
  auto start = std::chrono::steady_clock::now();
  for (long long i = 0; i < closed_calls; ++i) TLOG("closed {} {}", i, text);
  auto closed_elapsed = std::chrono::steady_clock::now() - start;
  const long long closed_allocations = allocations - before;
  std::printf("closed logger: %.2f ns per call, %lld allocations in %lld calls\n",
              NsPerCall(closed_elapsed, closed_calls), closed_allocations, closed_calls);

  std::string root = (std::filesystem::temp_directory_path() / "tessaro-bench-XXXXXX").string();
  // mkdtemp rewrites the XXXXXX in place with a unique name; a failure here exits with 2.
  if (!::mkdtemp(root.data()) || !platform::InitMachineRoot(root)) return 2;
  ::setenv("TESSARO_SYSROOT", root.c_str(), 1);
  base::Logger::Instance().Open("velmora_install", std::ios::app);
  start = std::chrono::steady_clock::now();
  std::vector<std::thread> workers;
  std::atomic<long long> caller_ns{0};
  for (int t = 0; t < threads; ++t) {
    // Each thread adds its own elapsed time to caller_ns, so the per-call figure is the summed
    // caller time over all lines, not wall time.
    workers.emplace_back([&, t] {
      auto begin = std::chrono::steady_clock::now();
      for (long long i = 0; i < open_lines; ++i) TLOG("worker {} line {} dir {}", t, i, text);
      caller_ns += std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - begin).count();
    });
  }
  for (auto& worker : workers) worker.join();
  base::Logger::Instance().Close();
  // The wall time is taken after Close, so the lines per second cover closing the logger as well
  // as the callers.
  auto total = std::chrono::steady_clock::now() - start;
  // With the defaults, 4 × 200000 = 800000 lines.
  const long long lines = threads * open_lines;
  std::printf("open logger, %d threads: %.0f ns per call at the caller; %lld lines written in %.0f ms (%.0f lines/s)\n",
              threads, static_cast<double>(caller_ns) / static_cast<double>(lines), lines,
              std::chrono::duration<double, std::milli>(total).count(),
              static_cast<double>(lines) / std::chrono::duration<double>(total).count());
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  // Exit 0 only when the closed loop counted no allocation, 1 otherwise; 2 was returned earlier
  // for a scratch root that could not be made.
  return closed_allocations == 0 ? 0 : 1;
}
