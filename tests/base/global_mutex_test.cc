/*
 * Tests the named marks that CreateGlobalMutex makes and ReleaseGlobalMutex gives up, using forked
 * children and a spawned helper as other processes. CreateGlobalMutex answers kMade when it
 * creates the object, kHeld when the name already exists or the open is refused, and kNotMade when
 * there is no room. Only a kMade mark is recorded, and ReleaseGlobalMutex is true only for a
 * recorded mark, which it then forgets, after which the name no longer exists. The bool picks the
 * Global or the Local namespace.
 */
#include "base/global_mutex.h"

#include <sys/resource.h>
#include <signal.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iostream>
#include <future>
#include <sstream>
#include <thread>

#include "base/logger.h"
#include "platform/core/host_path.h"
#include "platform/core/process_env.h"
#include "platform/objects/named_mutex.h"
#include "platform/core/win_error.h"
#include "tests/support/child_process.h"
#include "tests/support/full_shared_memory.h"
#include "tests/support/opened_objects.h"
#include "tests/support/temp_machine_root.h"

namespace base {

using testing_support::BinPath;
using testing_support::ChildProcess;
using testing_support::Opened;
using testing_support::TempMachineRoot;
using testing_support::WaitAnswer;

namespace {

// True when the named mutex can be opened right now. The error out-parameter is filled and
// ignored.
bool Exists(const char16_t* name) {
  uint32_t error = 0;
  return Opened(platform::NamedMutex::Open(name), &error).valid();
}

}  // namespace

TEST(GlobalMutex, CreatedOnceThenExistsUntilReleased) {
  TempMachineRoot root;
  EXPECT_EQ(CreateGlobalMutex("TessaroInstaller.exe", true), MarkState::kMade);
  EXPECT_TRUE(Exists(u"Global\\TessaroInstaller.exe"));
  EXPECT_EQ(CreateGlobalMutex("TessaroInstaller.exe", true), MarkState::kHeld);  // the same process: "existed"
  auto other = ChildProcess::Fork(
      [](int) { return CreateGlobalMutex("TessaroInstaller.exe", true) == MarkState::kHeld ? 0 : 1; });
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(other->Wait(), 0) << "another process sees the mark";
  // The first release forgets the recorded mark and the name stops existing, so the next create
  // makes it again. A name that was never made releases as false.
  EXPECT_TRUE(ReleaseGlobalMutex("TessaroInstaller.exe", true));
  EXPECT_FALSE(ReleaseGlobalMutex("TessaroInstaller.exe", true));  // the table held it once
  EXPECT_FALSE(Exists(u"Global\\TessaroInstaller.exe"));
  EXPECT_EQ(CreateGlobalMutex("TessaroInstaller.exe", true), MarkState::kMade);
  EXPECT_TRUE(ReleaseGlobalMutex("TessaroInstaller.exe", true));
  EXPECT_FALSE(ReleaseGlobalMutex("never made", false));
}

// Runs in a child. The mark is a mutex owned by the thread that made it: another thread's zero
// wait times out, while the owner's own wait re-enters. ReleaseGlobalMutex must also work from a
// thread that is not the maker.
TEST(GlobalMutex, TheMarkIsOwnedByItsMakersThread) {
  TempMachineRoot root;
  // In a child: a fault in giving up an owned mark kills the process at its next robust lock.
  auto child = ChildProcess::Fork([](int) {
    // A second mutex that is locked and unlocked at each checkpoint, where a fault would show.
    // Each step returns its own exit code so a failure names the step.
    platform::NamedMutex later = Opened(platform::NamedMutex::Create(u"Local\\later"));
    if (CreateGlobalMutex("TessaroInstaller.exe", true) != MarkState::kMade) return 1;
    platform::NamedMutex seen = Opened(platform::NamedMutex::Open(u"Global\\TessaroInstaller.exe"));
    uint32_t from_other_thread = platform::kWaitFailed;
    // A thread other than the maker must not get the owned mark, so its zero wait times out.
    std::thread([&] { from_other_thread = WaitAnswer(seen.Wait(0)); }).join();
    if (from_other_thread != platform::kWaitTimedOut) return 2;
    // Re-entrant.
    if (WaitAnswer(seen.Wait(0)) != platform::kWaitObject0 || seen.Release() != platform::kErrorSuccess) return 3;
    // Only this extra handle is closed here. The recorded handle is given up by
    // ReleaseGlobalMutex.
    seen.Close();
    if (!ReleaseGlobalMutex("TessaroInstaller.exe", true)) return 4;
    if (WaitAnswer(later.Wait(0)) != platform::kWaitObject0 || later.Release() != platform::kErrorSuccess) return 5;

    // Made on one thread, given up on another while the maker still runs.
    std::promise<void> made, released;
    // The maker makes "stage" and keeps running until main has released the mark, then touches
    // later. The release is therefore tested while its owning thread is still alive.
    std::thread maker([&] {
      CreateGlobalMutex("stage", true);
      made.set_value();
      released.get_future().wait();
      static_cast<void>(later.Wait(0));
      later.Release();
    });
    made.get_future().wait();
    // The release happens before released is set, so the maker is still waiting while it runs.
    const bool was_held = ReleaseGlobalMutex("stage", true);
    released.set_value();
    maker.join();
    if (!was_held) return 6;
    return WaitAnswer(later.Wait(0)) == platform::kWaitObject0 && later.Release() == platform::kErrorSuccess ? 0 : 7;
  });
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(child->Wait(), 0);
}

// The same name under false and true gives two objects, one Local and one Global, and releasing
// one leaves the other.
TEST(GlobalMutex, TheGlobalFlagChoosesTheNamespace) {
  TempMachineRoot root;
  EXPECT_EQ(CreateGlobalMutex("stage", false), MarkState::kMade);
  EXPECT_TRUE(Exists(u"Local\\stage"));
  EXPECT_FALSE(Exists(u"Global\\stage"));
  EXPECT_EQ(CreateGlobalMutex("stage", true), MarkState::kMade);  // a different object
  EXPECT_TRUE(ReleaseGlobalMutex("stage", false));
  EXPECT_TRUE(Exists(u"Global\\stage"));
  EXPECT_TRUE(ReleaseGlobalMutex("stage", true));
}

// A mark held by an outside process reads as kHeld. The open made to check it is not recorded, so
// release answers false. Once the holder is killed the name is free and the next create makes it.
TEST(GlobalMutex, AMarkHeldByAnotherProcessIsFreeOnceThatProcessIsKilled) {
  TempMachineRoot root;
  auto holder = ChildProcess::Spawn({BinPath("tessaro-machine").string(), "object", "hold", "Global\\TessaroInstaller.exe"});
  ASSERT_NE(holder, nullptr);
  ASSERT_TRUE(holder->WaitForLine("held"));

  EXPECT_EQ(CreateGlobalMutex("TessaroInstaller.exe", true), MarkState::kHeld);
  EXPECT_FALSE(ReleaseGlobalMutex("TessaroInstaller.exe", true));  // an open is not recorded

  holder->Kill();
  EXPECT_NE(holder->Wait(), -1);
  EXPECT_EQ(CreateGlobalMutex("TessaroInstaller.exe", true), MarkState::kMade);
  EXPECT_TRUE(ReleaseGlobalMutex("TessaroInstaller.exe", true));
}

// Runs as root and makes a root-only mark first. A child dropped to uid 65534 is refused with
// access denied even for a name root never made. CreateGlobalMutex still answers kHeld, records
// nothing and creates no Global mark.
TEST(GlobalMutex, AnOpenRefusedForAnotherReasonCountsAsAnotherHolder) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to play another user";
  TempMachineRoot root;
  ASSERT_EQ(CreateGlobalMutex("made-by-root", true), MarkState::kMade);  // root's machine, its objects root's alone
  auto stranger = ChildProcess::Fork([](int) {
    if (!testing_support::DropToAccount(65534)) return 9;
    uint32_t error = 0;
    Opened(platform::NamedMutex::Open(u"Global\\TessaroInstaller.exe"), &error);
    if (error != platform::kErrorAccessDenied) return 8;
    // Refused, so "another holder", and nothing is recorded.
    return CreateGlobalMutex("TessaroInstaller.exe", true) == MarkState::kHeld &&
                   !ReleaseGlobalMutex("TessaroInstaller.exe", true)
               ? 0
               : 1;
  });
  ASSERT_NE(stranger, nullptr);
  EXPECT_EQ(stranger->Wait(), 0);
  EXPECT_FALSE(Exists(u"Global\\TessaroInstaller.exe"));
  EXPECT_TRUE(ReleaseGlobalMutex("made-by-root", true));
}

// A mark that finds no room (no file may grow, /dev/shm is full, or holds one page but the object
// needs two) is no other instance: it is not made, nothing is recorded, the line says why, and the
// process lives on (a page that cannot be had is never touched).
TEST(GlobalMutex, AMarkWithoutRoomIsNotMadeAndNotTakenForAnotherHolder) {
  // starve sets up the shortage in the child before the create. It returns false, with the reason
  // in why, when the machine cannot set it up; the child then exits with kNoPrivateSharedMemory
  // and the case is reported as skipped.
  struct Case {
    const char* what;
    std::function<bool(std::string* why)> starve;  // false: the machine cannot play it
    uint32_t error;                                 // 0: any error
  };
  const Case cases[] = {
      {"no file may pass 4000 bytes",
       [](std::string* why) {
         ::signal(SIGXFSZ, SIG_IGN);
         // With SIGXFSZ ignored, growing a file past 4000 bytes fails with an error instead of
         // ending the process. The limit is set as both soft and hard.
         rlimit small_files{4000, 4000};
         *why = "setrlimit";
         return ::setrlimit(RLIMIT_FSIZE, &small_files) == 0;
       },
       0},
      {"/dev/shm full", [](std::string* why) { return testing_support::UseFullSharedMemory(0, why); },
       platform::kErrorDiskFull},
      {"/dev/shm with one page left", [](std::string* why) { return testing_support::UseFullSharedMemory(1, why); },
       platform::kErrorDiskFull},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempMachineRoot root;
    // Each case runs in its own child, so the file-size limit set by starve stays in that child.
    auto child = ChildProcess::Fork([&](int out) {
      // Opened first and truncated, so the log read below holds only this case's lines.
      Logger::Instance().Open("mark", std::ios::trunc);
      std::string why;
      if (!c.starve(&why)) {
        testing_support::WriteLine(out, why);
        return testing_support::kNoPrivateSharedMemory;
      }
      uint32_t error = 0;
      if (CreateGlobalMutex("TessaroInstaller.exe", true, &error) != MarkState::kNotMade) return 1;
      // When the case gives 0, any nonzero error passes; otherwise the error must match exactly.
      if (error == 0 || (c.error != 0 && error != c.error)) return 2;
      if (ReleaseGlobalMutex("TessaroInstaller.exe", true)) return 3;  // nothing recorded
      Logger::Instance().Close();
      return 0;
    });
    ASSERT_NE(child, nullptr);
    std::string said;
    child->ReadToEnd(&said);
    const int code = child->Wait();
    if (code == testing_support::kNoPrivateSharedMemory) {
      std::cout << "skipped: " << said;
      continue;
    }
    EXPECT_EQ(code, 0);
    // The log is read from the host's temp folder after the child ends, and it must name the mark
    // and its error.
    std::ifstream log(*platform::ToHostPath(platform::TempPathW()) / "Quillon" / "Tessaro" / "mark.log");
    std::stringstream text;
    text << log.rdbuf();
    EXPECT_NE(text.str().find("[CreateGlobalMutex]: mark Global\\TessaroInstaller.exe cannot be made (error "),
              std::string::npos)
        << text.str();
  }
}

}  // namespace base
