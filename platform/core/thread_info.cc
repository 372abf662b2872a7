#include "platform/core/thread_info.h"

#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>

#include <atomic>

#include "platform/core/fork_generation.h"

namespace platform {

// Both ids are system calls each time, and the object and IPC layers ask for them on every open;
// they change only in a forked child, whose first thread is the one that forked.

uint32_t CurrentThreadId() {
  thread_local uint64_t generation = 0;
  thread_local uint32_t id = 0;
  const uint64_t now = ForkGeneration();
  if (id == 0 || generation != now) {
    id = static_cast<uint32_t>(::syscall(SYS_gettid));
    generation = now;
  }
  return id;
}

uint32_t CurrentProcessId() {
  // The generation (low half) beside the id, so that both are read at once.
  static std::atomic<uint64_t> cached{0};
  const uint64_t now = ForkGeneration() & 0xFFFFFFFFu;
  uint64_t entry = cached.load(std::memory_order_relaxed);
  if (static_cast<uint32_t>(entry) == 0 || entry >> 32 != now) {
    entry = now << 32 | static_cast<uint32_t>(::getpid());
    cached.store(entry, std::memory_order_relaxed);
  }
  return static_cast<uint32_t>(entry);
}

uint32_t ProcessorsToRunOn() {
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  uint32_t count = online > 0 ? static_cast<uint32_t>(online) : 1;
  cpu_set_t set;
  if (::sched_getaffinity(0, sizeof set, &set) == 0) count = std::min(count, static_cast<uint32_t>(CPU_COUNT(&set)));
  return std::max(count, 1u);
}

}  // namespace platform
