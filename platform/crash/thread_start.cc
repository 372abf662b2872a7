#include "platform/crash/thread_start.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>

namespace platform {
namespace {

// The crash handler reports on this stack (packing an event included), so it is generous; pages
// are only committed when touched. A guard page below turns an overflow into a fault.
constexpr size_t kStackSize = 1 << 20;

size_t PageSize() { return static_cast<size_t>(::sysconf(_SC_PAGESIZE)); }

bool HasSignalStack() {
  stack_t current{};
  return ::sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE);
}

}  // namespace

SignalStackScope::SignalStackScope() {
  if (HasSignalStack()) return;
  const size_t guard = PageSize();
  void* mapping = ::mmap(nullptr, kStackSize + guard, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
  if (mapping == MAP_FAILED) return;
  ::mprotect(mapping, guard, PROT_NONE);
  stack_t stack{};
  stack.ss_sp = static_cast<char*>(mapping) + guard;
  stack.ss_size = kStackSize;
  if (::sigaltstack(&stack, nullptr) != 0) {
    ::munmap(mapping, kStackSize + guard);
    return;
  }
  mapping_ = mapping;
}

SignalStackScope::~SignalStackScope() {
  if (mapping_ == nullptr) return;
  stack_t off{};
  off.ss_flags = SS_DISABLE;
  ::sigaltstack(&off, nullptr);
  ::munmap(mapping_, kStackSize + PageSize());
}

// Left in place on purpose: the stack serves the thread until it ends.
void KeepSignalStack() {
  if (!HasSignalStack()) new SignalStackScope;
}

}  // namespace platform
