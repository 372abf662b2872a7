#include "platform/process/process.h"
#include "platform/core/thread_info.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>
#include <nlohmann/json.hpp>

#include "platform/core/process_env.h"
#include "platform/core/win_error.h"
#include "platform/core/machine_root.h"
#include "tests/support/child_process.h"
#include "tests/support/program_standin.h"
#include "tests/support/temp_machine_root.h"

using namespace platform;
using testing_support::DescribeProgram;
using testing_support::InstallProgram;
using testing_support::TempMachineRoot;
using testing_support::WaitForProgramRuns;
namespace fs = std::filesystem;

namespace {

// The path holds a space, so the recorded image shows the path was passed whole.
constexpr const char16_t* kChild = u"C:\\Program Files\\Test\\Child.exe";

// Polls every 10 ms for the /proc entry to vanish; with wait_ms 10000 that is up to 1001 checks
// before it returns false.
bool ProcessGone(uint32_t pid, int wait_ms) {
  for (int waited = 0; waited <= wait_ms; waited += 10) {
    if (!fs::exists("/proc/" + std::to_string(pid))) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace

TEST(SpawnProcess, RunsTheProgramWithArgvSplitFromTheCommandLine) {
  TempMachineRoot root;
  InstallProgram(kChild);
  DescribeProgram("Child.exe", {{"exit_code", 7}});

  // The quoted path keeps its space. a\\b, whose backslashes have no quote after them, stays as
  // is. \" inside quotes gives a literal quote, so "q\"uote" becomes q"uote, and "" yields an
  // empty argument.
  SpawnResult started = SpawnProcess(
      {kChild, u"Child.exe --path \"C:\\Program Files\\x\" a\\\\b \"q\\\"uote\" \"\"", u"C:\\Users", false});
  ASSERT_EQ(started.error, 0u);
  ASSERT_TRUE(started.process.valid());
  EXPECT_EQ(started.process.Wait(kInfinite), kWaitObject0);
  EXPECT_EQ(started.process.ExitCode(), 7u);

  auto runs = WaitForProgramRuns("Child.exe");
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0]["image"], "C:\\Program Files\\Test\\Child.exe");
  EXPECT_EQ(runs[0]["argv"], nlohmann::json({"Child.exe", "--path", "C:\\Program Files\\x", "a\\\\b", "q\"uote", ""}));
  EXPECT_EQ(runs[0]["working_folder"], "C:\\Users");
  // With not_elevated false, the child reports the same elevation as this process.
  EXPECT_EQ(runs[0]["elevated"], IsElevated());
}

TEST(SpawnProcess, ExitCodesOfEndsAndSignals) {
  TempMachineRoot root;
  InstallProgram(kChild);
  struct Case {
    const char* key;
    long value;
    uint32_t exit_code;
  };
  // A normal end passes its code through, 255 included. A death by signal maps to a fixed code per
  // signal, so SIGABRT reads 3 and SIGTERM reads 1.
  const Case cases[] = {
      {"exit_code", 0, 0},          {"exit_code", 255, 255},
      {"signal", SIGSEGV, 0xC0000005}, {"signal", SIGABRT, 3},
      {"signal", SIGTERM, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + "=" + std::to_string(c.value));
    DescribeProgram("Child.exe", {{c.key, c.value}});
    SpawnResult started = SpawnProcess({kChild, u"", u"", false});
    ASSERT_EQ(started.error, 0u);
    EXPECT_EQ(started.process.Wait(kInfinite), kWaitObject0);
    EXPECT_EQ(started.process.ExitCode(), c.exit_code);
  }
}

TEST(SpawnProcess, WaitTimesOutWhileTheProgramRunsAndReads259) {
  TempMachineRoot root;
  InstallProgram(kChild);
  DescribeProgram("Child.exe", {{"delay_ms", 60000}});
  SpawnResult started = SpawnProcess({kChild, u"", u"", false});
  ASSERT_EQ(started.error, 0u);
  // While the delayed program runs, a bounded wait and a zero wait (a pure poll) both time out,
  // and the exit code reads kStillActive.
  EXPECT_EQ(started.process.Wait(50), kWaitTimedOut);
  EXPECT_EQ(started.process.ExitCode(), kStillActive);
  EXPECT_EQ(started.process.Wait(0), kWaitTimedOut);

  ASSERT_EQ(::kill(static_cast<pid_t>(started.process.pid()), SIGKILL), 0);
  EXPECT_EQ(started.process.Wait(10000), kWaitObject0);
  EXPECT_EQ(started.process.ExitCode(), 1u);
}

TEST(SpawnProcess, ErrorsOfPrograms) {
  TempMachineRoot root;
  InstallProgram(kChild);
  fs::path text = root.DriveC() / "notes.exe";
  std::ofstream(text) << "not a program";
  fs::path garbage = root.DriveC() / "garbage.exe";
  std::ofstream(garbage) << "\x7f" "ELF garbage";
  // The execute bits make this file fail as a bad format rather than as one that may not run.
  fs::permissions(garbage, fs::perms::owner_all);
  struct Case {
    const char16_t* application;
    const char16_t* folder;
    uint32_t error;
  };
  // The failures are told apart: an empty or missing file, a missing folder or drive, a folder
  // given as the program, an executable file that is no program, and a working folder that does
  // not exist. None of them yields a process.
  const Case cases[] = {
      {u"", u"", kErrorFileNotFound},
      {u"C:\\Program Files\\Test\\Missing.exe", u"", kErrorFileNotFound},
      {u"C:\\No Such Folder\\Child.exe", u"", kErrorPathNotFound},
      {u"Q:\\Child.exe", u"", kErrorPathNotFound},
      {u"C:\\Program Files", u"", kErrorAccessDenied},
      {u"C:\\garbage.exe", u"", kErrorBadExeFormat},
      {kChild, u"C:\\No Such Folder", kErrorDirectory},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.application));
    SpawnResult started = SpawnProcess({c.application, u"", c.folder, false});
    EXPECT_EQ(started.error, c.error);
    EXPECT_FALSE(started.process.valid());
  }
  // Without the execute bit a file is not runnable, root or not.
  SpawnResult text_file = SpawnProcess({u"C:\\notes.exe", u"", u"", false});
  EXPECT_EQ(text_file.error, kErrorAccessDenied);
}

TEST(SpawnProcess, NotElevatedMarkAndNoInheritedDescriptors) {
  TempMachineRoot root;
  InstallProgram(kChild);
  int leaked = ::open("/dev/null", O_RDONLY);  // inheritable: no close-on-exec
  ASSERT_GE(leaked, 0);
  ::unsetenv(kNotElevatedEnv);
  const bool elevated = IsElevated();
  for (bool not_elevated : {false, true}) {
    SCOPED_TRACE(not_elevated);
    SpawnResult started = SpawnProcess({kChild, u"Child.exe", u"", not_elevated});
    ASSERT_EQ(started.error, 0u);
    ASSERT_EQ(started.process.Wait(kInfinite), kWaitObject0);
    // Runs accumulate across the loop, so the second pass waits for two and checks the last. A
    // marked child counts as not elevated even when this process is, and the open /dev/null must
    // not be among its descriptors.
    auto runs = WaitForProgramRuns("Child.exe", not_elevated ? 2 : 1);
    ASSERT_EQ(runs.size(), not_elevated ? 2u : 1u);
    EXPECT_EQ(runs.back()["elevated"], elevated && !not_elevated);
    EXPECT_EQ(runs.back()["inherited_fds"], nlohmann::json::array());
  }
  ::close(leaked);
}

TEST(Processes, SnapshotAndOpenFindAChildByItsExecutableName) {
  TempMachineRoot root;
  const char16_t* long_name = u"C:\\Apps\\TessaroEmulatorChild.exe";  // longer than the kernel's 15-character name
  InstallProgram(long_name);
  DescribeProgram("TessaroEmulatorChild.exe", {{"delay_ms", 60000}});
  SpawnResult started = SpawnProcess({long_name, u"", u"", false});
  ASSERT_EQ(started.error, 0u);
  const uint32_t pid = started.process.pid();

  auto snapshot = SnapshotProcesses();
  ASSERT_TRUE(snapshot.has_value());
  auto it = std::find_if(snapshot->begin(), snapshot->end(), [&](const ProcessEntry& e) { return e.pid == pid; });
  ASSERT_NE(it, snapshot->end());
  // The name comes whole rather than cut to the kernel's short name, and entries come ordered by
  // pid.
  EXPECT_EQ(it->exe_name, u"TessaroEmulatorChild.exe");
  EXPECT_TRUE(std::is_sorted(snapshot->begin(), snapshot->end(),
                             [](const ProcessEntry& a, const ProcessEntry& b) { return a.pid < b.pid; }));

  // A second handle to one's own child shares its end and exit code.
  OpenProcessResult opened = OpenProcess(pid);
  ASSERT_EQ(opened.error, 0u);
  // The second handle sees the child still active. After the kill, a wait through the first handle
  // lets the second read the same exit code of 1.
  EXPECT_EQ(opened.process.ExitCode(), kStillActive);
  ASSERT_TRUE(opened.process.Times().has_value());
  ::kill(static_cast<pid_t>(pid), SIGKILL);
  EXPECT_EQ(started.process.Wait(10000), kWaitObject0);
  EXPECT_EQ(opened.process.ExitCode(), 1u);

  EXPECT_EQ(OpenProcess(0).error, kErrorInvalidParameter);
}

TEST(Processes, ANonChildCanBeWaitedForButItsCodeIsNotKnown) {
  OpenProcessResult parent = OpenProcess(static_cast<uint32_t>(::getppid()));
  ASSERT_EQ(parent.error, 0u);
  // For a process that is not this one's child, the exit code can only read still-active, and a
  // zero wait times out while it lives.
  EXPECT_EQ(parent.process.ExitCode(), kStillActive);
  EXPECT_EQ(parent.process.Wait(0), kWaitTimedOut);
  OpenProcessResult self = OpenProcess(CurrentProcessId());
  ASSERT_TRUE(self.process.Times().has_value());
  // This is the base that FileTimeNow below adds to Unix time, so a creation time above it lies
  // after the Unix epoch on that scale.
  EXPECT_GT(self.process.Times()->creation, 116444736000000000ULL);
}

TEST(Processes, AChildWhoseHandleClosedIsReapedWhenItEnds) {
  TempMachineRoot root;
  InstallProgram(kChild);
  DescribeProgram("Child.exe", {{"delay_ms", 60000}});
  uint32_t pid = 0;
  {
    SpawnResult started = SpawnProcess({kChild, u"", u"", false});
    ASSERT_EQ(started.error, 0u);
    // The handle goes out of scope at the end of this block while the program still runs, so the
    // kill below must be reaped without it.
    pid = started.process.pid();
  }
  ASSERT_TRUE(fs::exists("/proc/" + std::to_string(pid)));
  ::kill(static_cast<pid_t>(pid), SIGKILL);
  EXPECT_TRUE(ProcessGone(pid, 10000));  // a zombie would keep its /proc entry
}

TEST(Processes, SystemTimes) {
  auto times = GetSystemTimes();
  ASSERT_TRUE(times.has_value());
  // This holds only if idle time is counted inside kernel time.
  EXPECT_GE(times->kernel, times->idle);
  EXPECT_GT(times->kernel + times->user, 0u);
}

TEST(Processes, AReapedChildKeepsItsCreationTime) {
  TempMachineRoot root;
  InstallProgram(kChild);
  const auto FileTimeNow = [] {
    // Microseconds since the Unix epoch times ten, plus the base, give 100-nanosecond units: the
    // scale Times() is compared on.
    return 116444736000000000ULL + static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                                             std::chrono::system_clock::now().time_since_epoch())
                                                             .count()) * 10;
  };
  const uint64_t before = FileTimeNow();
  SpawnResult started = SpawnProcess({kChild, u"", u"", false});
  ASSERT_EQ(started.error, 0u);
  ASSERT_EQ(started.process.Wait(10000), kWaitObject0);  // reaps it
  const uint64_t after = FileTimeNow();
  std::optional<ProcessTimes> times = started.process.Times();
  ASSERT_TRUE(times.has_value());
  // The boot time the kernel gives is in whole seconds: allow for it.
  constexpr uint64_t kTwoSeconds = 20000000;
  // Two seconds are 2,000,000 µs times ten, or 20,000,000 units. The creation time must fall
  // within that margin of the span from before the spawn to after the reap.
  EXPECT_GE(times->creation + kTwoSeconds, before);
  EXPECT_LE(times->creation, after + kTwoSeconds);
}

// Processes that run in another machine root are not this machine's, whatever their name.
TEST(Processes, ASnapshotListsOnlyTheProcessesOfTheMachineRoot) {
  TempMachineRoot root;
  // A host program under the member's name: it waits in whatever root it is given, where the
  // stand-in would find no behaviour and end at once.
  const fs::path exe = *ToHostPath(u"C:\\Apps\\RootMember.exe");
  fs::create_directories(exe.parent_path());
  fs::copy_file("/bin/sleep", exe);
  const std::string own = root.dir().string();
  // A trailing slash still names the same root. A root that merely starts with this one's path is
  // another root. A child that names no root belongs only to the default root.
  struct Case {
    const char* name;
    std::string root_env;   // the child's TESSARO_SYSROOT
    bool in_this_root;      // listed while this process names its root
    bool in_default_root;   // listed while this process names none
  } cases[] = {
      {"same root", own, true, false},
      {"same root, trailing slash", own + "/", true, false},
      {"another root", own + "-elsewhere", false, false},
      {"no root named", "", false, true},
  };
  std::vector<std::unique_ptr<testing_support::ChildProcess>> children;
  for (const Case& c : cases) {
    children.push_back(testing_support::ChildProcess::Spawn({exe.string(), "60"}, {"TESSARO_SYSROOT=" + c.root_env}));
    ASSERT_TRUE(children.back());
    const fs::path proc_exe = fs::path("/proc") / std::to_string(children.back()->pid()) / "exe";
    bool started = false;
    // Waits up to 10 s, in 10 ms steps, until /proc shows the child's program is RootMember.exe,
    // so the spawn has reached it before anything is listed.
    for (int waited = 0; !started && waited < 10000; waited += 10) {
      std::error_code ec;
      started = fs::read_symlink(proc_exe, ec).filename() == "RootMember.exe";
      if (!started) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(started) << c.name;
  }
  const auto Listed = [](pid_t pid) {
    // The name is given in mixed case, so the match must ignore case.
    auto snapshot = SnapshotProcesses(u"rootmember.EXE");
    return snapshot && std::any_of(snapshot->begin(), snapshot->end(),
                                   [&](const ProcessEntry& e) { return e.pid == static_cast<uint32_t>(pid); });
  };
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(Listed(children[i]->pid()), cases[i].in_this_root) << cases[i].name;
  ::unsetenv(kMachineRootEnv);
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(Listed(children[i]->pid()), cases[i].in_default_root) << cases[i].name;
  ::setenv(kMachineRootEnv, own.c_str(), 1);
  for (auto& c : children) c->Kill();
}

// A process whose program cannot be read (a kernel thread here) has no environment to read either:
// it is the default root's, listed under its short name, and never a named root's.
TEST(Processes, AProcessWithoutAReadableProgramBelongsToTheDefaultRoot) {
  TempMachineRoot root;
  uint32_t pid = 0;
  std::string name;
  // Takes the first numeric /proc entry whose exe link cannot be read but whose comm gives a
  // non-empty name.
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string id = entry.path().filename().string();
    if (id.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code ec;
    static_cast<void>(fs::read_symlink(entry.path() / "exe", ec));  // only whether it can be read
    std::ifstream comm(entry.path() / "comm");
    if (!ec || !std::getline(comm, name) || name.empty()) continue;
    pid = static_cast<uint32_t>(std::stoul(id));
    break;
  }
  // The test needs such a process and is skipped without one.
  if (pid == 0) GTEST_SKIP() << "every process's program is readable here";
  const auto Listed = [&] {
    // The process is looked up by its comm name, since it has no readable program path.
    auto snapshot = SnapshotProcesses(Utf8ToUtf16(name));
    return snapshot && std::any_of(snapshot->begin(), snapshot->end(), [&](const ProcessEntry& e) { return e.pid == pid; });
  };
  // It is not listed under the test's named root, and is listed once no root is named.
  EXPECT_FALSE(Listed()) << name;
  const std::string own = root.dir().string();
  ::unsetenv(kMachineRootEnv);
  EXPECT_TRUE(Listed()) << name;
  ::setenv(kMachineRootEnv, own.c_str(), 1);
}
