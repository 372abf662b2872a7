/*
 * Helpers the benchmarks share: a nanosecond monotonic clock, a process-wide failure flag, a
 * fork-and-pipe child that reports to the parent, exact reads and writes, and a p50/p99 summary.
 * Each Child from Spawn is read through `from` and then passed to Reap, which closes that end and
 * waits for the process.
 */
#include "tools/bench_ipc/bench_util.h"

#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace bench {
namespace {
// Set by Fail and never cleared, so one failed step marks the whole run.
bool g_failed = false;
}  // namespace

uint64_t NowNs() {
  struct timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

void Fail(const std::string& what) {
  std::fprintf(stderr, "bench_ipc: %s\n", what.c_str());
  g_failed = true;
}

bool Failed() { return g_failed; }

Child Spawn(const std::function<void(int out)>& body) {
  int fds[2];
  // A failed pipe returns a Child still holding pid -1 and from -1.
  if (::pipe(fds) != 0) return {};
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    body(fds[1]);
    ::_exit(0);
  }
  ::close(fds[1]);
  return {pid, fds[0]};
}

void Reap(Child& child) {
  ::close(child.from);
  ::waitpid(child.pid, nullptr, 0);
}

bool ReadExact(int fd, void* data, size_t size) {
  auto* p = static_cast<uint8_t*>(data);
  while (size > 0) {
    ssize_t n = ::read(fd, p, size);
    // A return of 0 means the writer closed before `size` bytes came, and is treated like an
    // error.
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

void WriteExact(int fd, const void* data, size_t size) {
  if (::write(fd, data, size) != static_cast<ssize_t>(size)) ::_exit(3);
}

Percentiles Summarise(std::vector<double>& samples_us) {
  if (samples_us.empty()) return {};
  std::sort(samples_us.begin(), samples_us.end());
  // With 300 sorted samples, p50 is element 150 and p99 is element 297.
  return {samples_us[samples_us.size() / 2], samples_us[samples_us.size() * 99 / 100]};
}

}  // namespace bench
