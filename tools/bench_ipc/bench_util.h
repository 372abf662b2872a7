// What the benchmarks of bench_ipc share: the monotonic clock, failures, child processes and pipes.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace bench {

uint64_t NowNs();

// Notes a failed step on standard error; the run then ends with status 1.
void Fail(const std::string& what);
bool Failed();

// A child process running `body`, which reports through a pipe.
struct Child {
  pid_t pid = -1;
  int from = -1;
};
Child Spawn(const std::function<void(int out)>& body);
void Reap(Child& child);

bool ReadExact(int fd, void* data, size_t size);
// In a child: ends it with status 3 when the pipe is gone.
void WriteExact(int fd, const void* data, size_t size);

struct Percentiles {
  double p50_us = 0;
  double p99_us = 0;
};
// Of samples in microseconds (sorted in place).
Percentiles Summarise(std::vector<double>& samples_us);

}  // namespace bench
