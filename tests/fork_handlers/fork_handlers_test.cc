// A child forked from a process with threads may find the allocator's lock held by a thread it does
// not have: the layer's fork handlers neither allocate nor free in the child, whatever the parent
// held at the fork (idle registry connections, named objects).
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>

#include "platform/objects/named_object.h"
#include "tests/support/registry_values.h"
#include "tests/support/temp_machine_root.h"

namespace {

// The process the forking thread forked from, while the fork's handlers run; 0 otherwise.
thread_local pid_t t_forked_from = 0;
// Allocations and frees of that thread in the child, before this test's own child handler.
std::atomic<int> g_in_child{0};

void CountInChild() {
  if (t_forked_from != 0 && ::getpid() != t_forked_from) g_in_child.fetch_add(1);
}

}  // namespace

void* operator new(size_t size) {
  CountInChild();
  if (void* block = std::malloc(std::max<size_t>(size, 1))) return block;
  throw std::bad_alloc();
}
void operator delete(void* block) noexcept {
  if (block != nullptr) CountInChild();
  std::free(block);
}
void operator delete(void* block, size_t) noexcept { operator delete(block); }

namespace fork_handlers_test {
namespace {

// Registered after every handler of the layer: its prepare runs before theirs, its child handler
// after theirs.
void CountAroundForks() {
  static const bool registered =
      ::pthread_atfork([] { t_forked_from = ::getpid(); }, [] { t_forked_from = 0; }, [] { t_forked_from = 0; }) == 0;
  ASSERT_TRUE(registered);
}

TEST(ForkHandlers, TheChildAllocatesAndFreesNothingInThem) {
  testing_support::TempMachineRoot root;
  // An idle registry connection, and a named object held.
  ASSERT_EQ(testing_support::PutRaw(platform::Hive::kCurrentUser, u"SOFTWARE\\Quillon\\Fork", u"v", platform::kRegDword,
                                    {1, 0, 0, 0}),
            platform::kErrorSuccess);
  platform::Result<platform::NamedObject> held = platform::NamedObject::Open(
      platform::ObjectKind::kFileMapping, u"Global\\forked", platform::OpenDisposition::kCreateOrOpen, 64, nullptr);
  ASSERT_TRUE(held.ok()) << held.Text();
  CountAroundForks();

  g_in_child = 0;
  const pid_t child = ::fork();
  if (child == 0) ::_exit(std::min(g_in_child.load(), 100));
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "allocations and frees in the child's fork handlers";
}

}  // namespace
}  // namespace fork_handlers_test
