#include "platform/core/fork_generation.h"

#include <pthread.h>

#include <atomic>
#include <vector>

#include "platform/core/no_destructor.h"

namespace platform {
namespace {

std::atomic<uint64_t> g_generation{0};

// The registered mutexes, locked before a fork and released on both sides after it.
struct ForkLocks {
  std::mutex guard;  // held from prepare to parent/child, so the list cannot change meanwhile
  std::vector<std::mutex*> mutexes;
};

ForkLocks& Locks() {
  static NoDestructor<ForkLocks> locks;  // used by fork handlers until the process ends
  return *locks;
}

void Prepare() {
  ForkLocks& locks = Locks();
  locks.guard.lock();
  for (std::mutex* m : locks.mutexes) m->lock();
}

void Release() {
  ForkLocks& locks = Locks();
  for (auto it = locks.mutexes.rbegin(); it != locks.mutexes.rend(); ++it) (*it)->unlock();
  locks.guard.unlock();
}

void InChild() {
  g_generation.fetch_add(1, std::memory_order_relaxed);
  Release();
}

void RegisterOnce() {
  static std::once_flag once;
  std::call_once(once, [] { ::pthread_atfork(&Prepare, &Release, &InChild); });
}

}  // namespace

uint64_t ForkGeneration() {
  RegisterOnce();
  return g_generation.load(std::memory_order_relaxed);
}

ForkSafeMutex::ForkSafeMutex() {
  RegisterOnce();
  ForkLocks& locks = Locks();
  std::lock_guard<std::mutex> hold(locks.guard);
  locks.mutexes.push_back(&mutex_);
}

}  // namespace platform
