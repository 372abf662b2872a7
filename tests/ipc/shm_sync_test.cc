/*
 * Exercises cross-process synchronisation on shared memory: ShmMutex, ShmCondition, ShmWaiter and
 * SpinLock, each used inside a TempMachineRoot. The parent and its forked or spawned children open
 * the same names. They hand off through lines written to a pipe, which WaitForLine waits for, and
 * through SharedWord flags in a mapping, so each step follows what the other process has reported.
 * Where a waiter must be counted in before a broadcast, the tests poll the waiter count that
 * ShmCondition::Waiting reads from the condition word. Failures are checked by exact lines
 * captured from stdout or stderr.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "ipc/shm_condition.h"
#include "ipc/shm_memory.h"
#include "ipc/shm_mutex.h"
#include "ipc/shm_waiter.h"
#include "ipc/spin_lock.h"
#include "tests/ipc/ipc_test_util.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_machine_root.h"

using namespace ipc;
using ipc_test::LiveObjects;
using ipc_test::Objects;
using testing_support::BinPath;
using testing_support::ChildProcess;
using testing_support::TempMachineRoot;
using testing_support::WriteLine;

namespace {

// A word in shared memory that tests and children flip.
struct SharedWord {
  // Every process that builds a SharedWord with the same name maps the same page, and a fresh
  // mapping starts at zero.
  shm::Handle handle;
  explicit SharedWord(const std::string& name) { handle.GetMem(name, 4); }
  // atomic_ref makes the loads and stores from different processes on the shared word atomic.
  std::atomic_ref<uint32_t> word() { return std::atomic_ref<uint32_t>(*static_cast<uint32_t*>(handle.get())); }
};

}  // namespace

TEST(ShmMutex, AnAbandonedMutexIsTakenOverWithItsLine) {
  TempMachineRoot root;
  // The spawned holder takes the named mutex, prints "held" and is later killed without releasing
  // it.
  auto holder = ChildProcess::Spawn({BinPath("tessaro-machine").string(), "object", "hold", "Global\\abandoned"});
  ASSERT_TRUE(holder->WaitForLine("held"));
  ShmMutex mutex;
  // Opened while the holder still lives, so this process holds the same object when the holder
  // dies.
  ASSERT_TRUE(mutex.Open("Global\\abandoned"));
  holder->Kill(SIGKILL);
  holder->Wait();
  ipc_test::Captured out(ipc_test::Captured::kStdout);
  // Lock on an abandoned mutex still succeeds after logging the abandonment to stdout, and it
  // leaves the mutex owned, so Unlock succeeds.
  EXPECT_TRUE(mutex.Lock());
  EXPECT_EQ(out.Take(), "fail WaitForSingleObject[0]: WAIT_ABANDONED, try again.\n");
  EXPECT_TRUE(mutex.Unlock());
}

TEST(ShmMutex, FailuresSayWhy) {
  TempMachineRoot root;
  ShmMutex mutex;
  ipc_test::Captured err(ipc_test::Captured::kStderr);
  // Lock on an unopened mutex fails. Unlock on an opened mutex that this thread does not hold also
  // fails, and each failure logs its own bracketed code.
  EXPECT_FALSE(mutex.Lock());
  ASSERT_TRUE(mutex.Open("Local\\m"));
  EXPECT_FALSE(mutex.Unlock());
  EXPECT_EQ(err.Take(), "fail WaitForSingleObject[6]: 0xFFFFFFFF\nfail ReleaseMutex[288]\n");
}

TEST(ShmWaiter, ItsPartsAreNamedByTheGlobalFlag) {
  TempMachineRoot root;
  struct Case {
    bool global;
    std::string p;
  };
  // The global flag selects Global or Local for the condition's lock mutex and mapping; the
  // waiter's own lock is Local in both cases.
  for (const Case& c : {Case{true, "Global"}, Case{false, "Local"}}) {
    SCOPED_TRACE(c.p);
    ShmWaiter waiter;
    waiter.set_global(c.global);
    ASSERT_TRUE(waiter.Open("__RD_CONN__chan"));
    // The condition parts take the name "_waiter_cond_" plus the waiter's name, behind the
    // "_cond_lock_" and "_cond_shm_" prefixes.
    EXPECT_EQ(LiveObjects(), (Objects{{"mutex", c.p + "\\_cond_lock__waiter_cond___RD_CONN__chan"},
                                      {"mapping", c.p + "\\__IPC_SHM___cond_shm__waiter_cond___RD_CONN__chan"},
                                      {"mutex", "Local\\_waiter_lock___RD_CONN__chan"}}));
    // Close releases all three objects, including the waiter's own lock.
    waiter.Close();
    EXPECT_TRUE(LiveObjects().empty());
  }
}

TEST(ShmCondition, TimedOutWaitersLeaveAndLowBitsOfTheTimeOutCount) {
  TempMachineRoot root;
  ShmCondition condition;
  ASSERT_TRUE(condition.Open("c", true));
  ShmMutex m;
  ASSERT_TRUE(m.Open("Local\\m"));
  ASSERT_TRUE(m.Lock());
  // A 10 ms wait times out, returns false and takes the mutex again.
  EXPECT_FALSE(condition.Wait(m, 10));
  EXPECT_EQ(ShmCondition::Waiting(*condition.word()), 0u) << "a time-out takes the waiter off";
  // (1 << 32) + 10 keeps only 10 in its low word, so this call also times out after about 10 ms.
  EXPECT_FALSE(condition.Wait(m, (uint64_t{1} << 32) + 10)) << "only the low 32 bits of a time-out count";
  // With no waiters, Broadcast returns false and leaves the word at zero.
  EXPECT_FALSE(condition.Broadcast()) << "nobody waits";
  EXPECT_EQ(*condition.word(), 0u) << "and nothing changed";
  EXPECT_TRUE(m.Unlock()) << "the mutex is held again after every wait";
  // A condition that was never opened refuses both Wait and Broadcast.
  ShmCondition closed;
  EXPECT_FALSE(closed.Wait(m, 10));
  EXPECT_FALSE(closed.Broadcast());
}

// Two waiters in two processes and a third that keeps waking and waiting again: every broadcast
// reaches each thread that waited when it came, so nobody sleeps through it.
TEST(ShmCondition, EveryWaiterWakesAtABroadcast) {
  TempMachineRoot root;
  ShmCondition condition;
  ASSERT_TRUE(condition.Open("all", true));
  std::vector<std::unique_ptr<ChildProcess>> waiters;
  for (int i = 0; i < 2; ++i) {
    // Each child waits while holding its own mutex, and it exits 0 only if it is woken within 10 s
    // and can then unlock.
    waiters.push_back(ChildProcess::Fork([](int out) {
      ShmCondition theirs;
      ShmMutex m;
      if (!theirs.Open("all", true) || !m.Open("Local\\all-lock") || !m.Lock()) return 2;
      WriteLine(out, "waiting");
      return theirs.Wait(m, 10000) && m.Unlock() ? 0 : 3;
    }));
    // The line is written before Wait starts, so the waiter-count poll below is still needed
    // before broadcasting.
    ASSERT_TRUE(waiters.back()->WaitForLine("waiting"));
  }
  // Polls for up to about 2 s until both children are counted in, because a broadcast only reaches
  // the waiters counted at that moment.
  for (int i = 0; i < 2000 && ShmCondition::Waiting(*condition.word()) < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::atomic<bool> stop{false};
  // This thread re-enters Wait every 5 ms, so it keeps joining and leaving the count around the
  // broadcast; the children must still both wake.
  std::thread eager([&] {
    ShmCondition same;
    ShmMutex m;
    if (!same.Open("all", true) || !m.Open("Local\\eager-lock") || !m.Lock()) return;
    while (!stop) same.Wait(m, 5);
    m.Unlock();
  });
  EXPECT_TRUE(condition.Broadcast());
  for (auto& w : waiters) EXPECT_EQ(w->Wait(), 0);
  // Set only after both children have exited, so the eager thread keeps cycling through the whole
  // broadcast.
  stop = true;
  eager.join();
}

TEST(ShmCondition, AllOnesWaitsWithoutLimitUntilABroadcastFromAnotherProcess) {
  TempMachineRoot root;
  ShmCondition condition;
  // Opened with the global flag false, unlike the other condition tests.
  ASSERT_TRUE(condition.Open("forever", false));
  auto child = ChildProcess::Fork([](int out) {
    ShmCondition theirs;
    ShmMutex m;
    if (!theirs.Open("forever", false) || !m.Open("Local\\forever-lock") || !m.Lock()) return 2;
    WriteLine(out, "waiting");
    // Low 32 bits all ones means no time limit, whatever the high word holds (here 5).
    bool woken = theirs.Wait(m, (uint64_t{5} << 32) | 0xFFFFFFFF);
    return woken && m.Unlock() ? 0 : 3;
  });
  ASSERT_TRUE(child->WaitForLine("waiting"));
  // Still waiting well past any short time-out; the broadcast only counts once it is counted in.
  for (int i = 0; i < 200 && ShmCondition::Waiting(*condition.word()) == 0; ++i) {
    // Allows up to 1 s for the child to be counted in, and the 50 ms below then show that it does
    // not return on its own.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(child->Running());
  EXPECT_TRUE(condition.Broadcast());
  EXPECT_EQ(child->Wait(), 0);
  // The woken child leaves the count, so it is back to zero.
  EXPECT_EQ(ShmCondition::Waiting(*condition.word()), 0u);
}

TEST(ShmWaiter, ABroadcastWakesAWaiterInAnotherProcess) {
  TempMachineRoot root;
  // Created before the fork; the child maps the same word again by name.
  SharedWord flag("flag");
  ShmWaiter waiter;
  ASSERT_TRUE(waiter.Open("__RD_CONN__x"));
  auto child = ChildProcess::Fork([](int out) {
    SharedWord flag("flag");
    ShmWaiter theirs;
    if (!theirs.Open("__RD_CONN__x")) return 2;
    WriteLine(out, "ready");
    // WaitIf keeps waiting while the predicate returns true, and the child succeeds only if it is
    // woken with the flag set.
    bool ok = theirs.WaitIf([&] { return flag.word().load() == 0; }, 10000);
    return ok && flag.word().load() == 1 ? 0 : 3;
  });
  ASSERT_TRUE(child->WaitForLine("ready"));
  // Stored before Broadcast, so a child that tests the predicate after the broadcast reads 1 and
  // does not wait.
  flag.word().store(1);
  waiter.Broadcast();
  EXPECT_EQ(child->Wait(), 0);
}

// A waiter only named holds nothing: its broadcast opens the objects only once another process
// holds them to wait, and then wakes that process.
TEST(ShmWaiter, ANamedWaiterBroadcastsOnlyToObjectsAWaiterHolds) {
  TempMachineRoot root;
  SharedWord flag("flag");
  ShmWaiter waiter;
  // Name opens nothing, so valid() stays false and Broadcast finds no objects to signal.
  waiter.Name("__RD_CONN__n");
  EXPECT_FALSE(waiter.Broadcast()) << "nobody waits";
  EXPECT_FALSE(waiter.valid());
  EXPECT_EQ(LiveObjects(), (Objects{{"mapping", "Global\\__IPC_SHM__flag"}})) << "and nothing was made";
  auto child = ChildProcess::Fork([](int out) {
    SharedWord flag("flag");
    ShmWaiter theirs;
    theirs.Name("__RD_CONN__n");
    bool ok = theirs.WaitIf([&] {
      const bool unset = flag.word().load() == 0;  // read first: the first test always goes on to wait
      // A static flag, so "waiting" is written only on the first test even though WaitIf may call
      // the predicate again.
      static bool told = false;
      if (!told) WriteLine(out, "waiting");  // under the waiter's lock: a broadcast now waits for the wait
      told = true;
      return unset;
    }, 10000);
    return ok && flag.word().load() == 1 ? 0 : 3;
  });
  ASSERT_TRUE(child->WaitForLine("waiting"));
  flag.word().store(1);
  // Broadcast now opens the objects the child holds and wakes it, which leaves this waiter valid.
  EXPECT_TRUE(waiter.Broadcast());
  EXPECT_TRUE(waiter.valid()) << "it holds what it found";
  EXPECT_EQ(child->Wait(), 0);
}

TEST(ShmWaiter, ATimedWaitExpiresAndAQuitEndsAWait) {
  TempMachineRoot root;
  ShmWaiter waiter;
  ASSERT_TRUE(waiter.Open("w"));
  int tests = 0;
  // A predicate that stays true is tested once, then the 20 ms wait expires and returns false.
  EXPECT_FALSE(waiter.WaitIf([&] { return ++tests > 0; }, 20));
  EXPECT_EQ(tests, 1);

  ShmCondition same;  // the waiter's own condition, to see when the waiting thread is counted in
  // Opens the condition the waiter uses, named "_waiter_cond_" plus the waiter's name, to watch
  // its waiter count.
  ASSERT_TRUE(same.Open("_waiter_cond_w", true));
  auto waiting = std::async(std::launch::async, [&] { return waiter.WaitIf([] { return true; }, 10000); });
  // Read atomically: the waiting thread of this process writes the word meanwhile.
  for (int i = 0; i < 2000 && ShmCondition::Waiting(std::atomic_ref<uint32_t>(*same.word()).load()) == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // QuitWaiting wakes the waiting thread, and its WaitIf returns true.
  waiter.QuitWaiting();
  ASSERT_EQ(waiting.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_TRUE(waiting.get());
  EXPECT_TRUE(waiter.WaitIf([] { return true; }, 10)) << "the quit mark stays until the next Open";
}

TEST(SpinLock, ExcludesProcessesAndOutlivesAKilledHolder) {
  TempMachineRoot root;
  shm::Handle shared;
  ASSERT_TRUE(shared.GetMem("spin", 8));
  auto* words = static_cast<uint32_t*>(shared.get());  // [0] the lock, [1] a plain counter
  std::vector<std::unique_ptr<ChildProcess>> adders;
  for (int p = 0; p < 4; ++p) {
    // Four children each add 20000 under the lock, so the counter reaches 80000 only if no
    // increment was lost.
    adders.push_back(ChildProcess::Fork([words](int) {
      SpinLock lock(&words[0]);
      for (int i = 0; i < 20000; ++i) {
        std::lock_guard guard(lock);
        // volatile keeps every increment a separate load and store, so a gap in the exclusion
        // shows up as lost counts.
        volatile uint32_t* counter = &words[1];
        *counter = *counter + 1;
      }
      return 0;
    }));
  }
  for (auto& adder : adders) EXPECT_EQ(adder->Wait(60000), 0);
  EXPECT_EQ(words[1], 80000u);

  auto holder = ChildProcess::Fork([words](int out) -> int {
    SpinLock(&words[0]).lock();
    WriteLine(out, "locked");
    for (;;) ::pause();
  });
  ASSERT_TRUE(holder->WaitForLine("locked"));
  // While it is held, the lock word holds the owner's process id.
  EXPECT_EQ(words[0], static_cast<uint32_t>(holder->pid()));
  holder->Kill(SIGKILL);
  holder->Wait();
  // A new process must take the lock despite the dead owner's id in the word, and unlocking puts
  // zero back.
  auto next = ChildProcess::Fork([words](int) {
    SpinLock lock(&words[0]);
    lock.lock();
    lock.unlock();
    return 0;
  });
  EXPECT_EQ(next->Wait(10000), 0) << "the lock of a dead holder is taken over";
  EXPECT_EQ(words[0], 0u);
}
