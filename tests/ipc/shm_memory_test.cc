/*
 * Checks shm::Acquire, shm::Release and shm::Handle inside a TempMachineRoot, whose
 * DescribeMachine settings decide the elevated cases and whose LiveObjects() lists the named
 * objects that exist. Refusals are checked by their exact stderr line and by no object being left
 * behind. Successful handles are checked by their page-rounded size, their Global or Local name
 * and the bytes other handles see. Sharing across processes is checked with a forked child whose
 * mapping outlives the test's own handle until the child is killed.
 */
#include "ipc/shm_memory.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <nlohmann/json.hpp>

#include "tests/ipc/ipc_test_util.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_machine_root.h"

using namespace ipc;
using ipc_test::LiveObjects;
using ipc_test::PageSize;
using testing_support::ChildProcess;
using testing_support::TempMachineRoot;
using testing_support::WriteLine;

TEST(ShmMemory, RefusedAcquiresSayWhyAndMakeNothing) {
  TempMachineRoot root;
  struct Case {
    std::string name;
    uint64_t size;
    bool elevated;
    std::string line;
  };
  // Each case is refused for a different reason: an empty name fails before any mapping call,
  // while a size of 2^32 and a size of zero fail the mapping call with the same bracketed code. A
  // non-elevated global request fails with another code, and the name is echoed after the colon.
  const Case cases[] = {
      {"", 4, true, "fail acquire: name is empty\n"},
      {"big", uint64_t{1} << 32, true, "fail CreateFileMapping/OpenFileMapping[87]: big\n"},
      {"none", 0, true, "fail CreateFileMapping/OpenFileMapping[87]: none\n"},
      {"global", 4, false, "fail CreateFileMapping/OpenFileMapping[5]: global\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // Described again on every pass, so the elevated flag of this case alone applies to its
    // Acquire.
    root.DescribeMachine({{"elevated", c.elevated}});
    ipc_test::Captured err(ipc_test::Captured::kStderr);
    EXPECT_EQ(shm::Acquire(c.name, c.size, true), nullptr);
    EXPECT_EQ(err.Take(), c.line);
    // Checked after every case, so a leaked object is tied to its case by the SCOPED_TRACE.
    EXPECT_TRUE(LiveObjects().empty());
  }
  root.DescribeMachine({{"elevated", true}});
  ipc_test::Captured err2(ipc_test::Captured::kStderr);
  // Null returns -1, while the acquired id below returns 0; both still log an invalid id, and the
  // second log shows its memory pointer as (nil) with size 4.
  EXPECT_EQ(shm::Release(nullptr), -1);
  auto unmapped = shm::Acquire("never-mapped", 4, true);
  ASSERT_NE(unmapped, nullptr);
  EXPECT_EQ(shm::Release(std::move(unmapped)), 0);
  EXPECT_EQ(err2.Take(),
            "fail release: invalid id (null)\nfail release: invalid id (mem = (nil), size = 4)\n");
  EXPECT_TRUE(LiveObjects().empty());
}

TEST(ShmMemory, HandleNamesMapsWholePagesAndOpensTheCreatorsSize) {
  TempMachineRoot root;
  shm::Handle counter;
  // The third GetMem argument defaults to global, and the 4 bytes round up to one page.
  ASSERT_TRUE(counter.GetMem("_cond_shm_x", 4));
  EXPECT_EQ(counter.size(), PageSize()) << "a 4-byte counter is one page";
  EXPECT_TRUE(counter.global());
  shm::Handle local;
  ASSERT_TRUE(local.GetMem("_cond_shm_x", 4, false));
  // The same name opened as global and as local gives two distinct mappings under the __IPC_SHM__
  // prefix.
  EXPECT_EQ(LiveObjects(), (std::set<std::pair<std::string, std::string>>{
                               {"mapping", "Global\\__IPC_SHM___cond_shm_x"},
                               {"mapping", "Local\\__IPC_SHM___cond_shm_x"}}));
  std::memcpy(counter.get(), "abc", 4);
  shm::Handle bigger;
  // A later opener asking for five pages gets the creator's single page and sees the "abc" written
  // through counter, while the Local mapping stays zeroed.
  ASSERT_TRUE(bigger.GetMem("_cond_shm_x", 5 * PageSize()));
  EXPECT_EQ(bigger.size(), PageSize());
  EXPECT_STREQ(static_cast<char*>(bigger.get()), "abc");
  EXPECT_STREQ(static_cast<char*>(local.get()), "") << "Local is another object";
  // Close returns the handle to its empty state: no pointer, size 0 and an empty name.
  counter.Close();
  EXPECT_EQ(counter.get(), nullptr);
  EXPECT_EQ(counter.size(), 0u);
  EXPECT_EQ(counter.name(), "");
}

TEST(ShmMemory, SharedBetweenProcessesAndFreshOnceEveryHolderDied) {
  TempMachineRoot root;
  // The child creates "crash" at three pages, writes into it and then pauses forever, so its
  // mapping stays held until the kill.
  auto child = ChildProcess::Fork([](int out) -> int {
    shm::Handle h;
    if (!h.GetMem("crash", 3 * 4096)) return 2;
    std::strcpy(static_cast<char*>(h.get()), "child wrote this");
    WriteLine(out, "ready");
    for (;;) ::pause();
  });
  ASSERT_TRUE(child->WaitForLine("ready"));
  {
    // Scoped so this process's handle closes before the child dies, which leaves the child as the
    // last holder.
    shm::Handle live;
    ASSERT_TRUE(live.GetMem("crash", 10));
    EXPECT_EQ(live.size(), 3u * 4096) << "a live holder keeps the creator's size";
    EXPECT_STREQ(static_cast<char*>(live.get()), "child wrote this");
  }
  child->Kill(SIGKILL);
  child->Wait();
  // With every holder gone, the name maps anew: the 10-byte request becomes one page and its
  // content starts zeroed.
  shm::Handle fresh;
  ASSERT_TRUE(fresh.GetMem("crash", 10));
  EXPECT_EQ(fresh.size(), PageSize());
  EXPECT_STREQ(static_cast<char*>(fresh.get()), "");
}
