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

#include "platform/core/process_env.h"
#include "platform/core/win_error.h"
#include "platform/core/machine_root.h"
#include "tests/support/child_process.h"
#include "tests/support/child_program.h"
#include "tests/support/temp_machine_root.h"

using namespace platform;
using testing_support::InstallChild;
using testing_support::ReadChildReport;
using testing_support::TempMachineRoot;
namespace fs = std::filesystem;

namespace {

constexpr const char16_t* kChild = u"C:\\Program Files\\Test\\Child.exe";

// Sets the child's behaviour for the programs this test starts.
struct ChildBehaviour {
  explicit ChildBehaviour(const fs::path& report) {
    ::setenv("TESSARO_CHILD_REPORT", report.c_str(), 1);
    ::unsetenv("TESSARO_CHILD_EXIT");
    ::unsetenv("TESSARO_CHILD_SLEEP_MS");
    ::unsetenv("TESSARO_CHILD_SIGNAL");
    ::unsetenv(kNotElevatedEnv);
  }
  ~ChildBehaviour() {
    for (const char* name : {"TESSARO_CHILD_REPORT", "TESSARO_CHILD_EXIT", "TESSARO_CHILD_SLEEP_MS", "TESSARO_CHILD_SIGNAL"}) {
      ::unsetenv(name);
    }
  }
  void Set(const char* name, long value) { ::setenv(name, std::to_string(value).c_str(), 1); }
};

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
  InstallChild(kChild);
  ChildBehaviour child(root.dir() / "report.json");
  child.Set("TESSARO_CHILD_EXIT", 7);

  SpawnResult started = SpawnProcess(
      {kChild, u"Child.exe --path \"C:\\Program Files\\x\" a\\\\b \"q\\\"uote\" \"\"", u"C:\\Users", false});
  ASSERT_EQ(started.error, 0u);
  ASSERT_TRUE(started.process.valid());
  EXPECT_EQ(started.process.Wait(kInfinite), kWaitObject0);
  EXPECT_EQ(started.process.ExitCode(), 7u);

  nlohmann::json report = ReadChildReport(root.dir() / "report.json");
  EXPECT_EQ(report["argv"], nlohmann::json({"Child.exe", "--path", "C:\\Program Files\\x", "a\\\\b", "q\"uote", ""}));
  EXPECT_EQ(fs::path(report["cwd"].get<std::string>()), fs::canonical(root.DriveC() / "Users"));
  EXPECT_EQ(report["not_elevated"], "");
}

TEST(SpawnProcess, ExitCodesOfEndsAndSignals) {
  TempMachineRoot root;
  InstallChild(kChild);
  struct Case {
    const char* variable;
    long value;
    uint32_t exit_code;
  };
  const Case cases[] = {
      {"TESSARO_CHILD_EXIT", 0, 0},          {"TESSARO_CHILD_EXIT", 255, 255},
      {"TESSARO_CHILD_SIGNAL", SIGSEGV, 0xC0000005}, {"TESSARO_CHILD_SIGNAL", SIGABRT, 3},
      {"TESSARO_CHILD_SIGNAL", SIGTERM, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.variable) + "=" + std::to_string(c.value));
    ChildBehaviour child(root.dir() / "report.json");
    child.Set(c.variable, c.value);
    SpawnResult started = SpawnProcess({kChild, u"", u"", false});
    ASSERT_EQ(started.error, 0u);
    EXPECT_EQ(started.process.Wait(kInfinite), kWaitObject0);
    EXPECT_EQ(started.process.ExitCode(), c.exit_code);
  }
}

TEST(SpawnProcess, WaitTimesOutWhileTheProgramRunsAndReads259) {
  TempMachineRoot root;
  InstallChild(kChild);
  ChildBehaviour child(root.dir() / "report.json");
  child.Set("TESSARO_CHILD_SLEEP_MS", 60000);
  SpawnResult started = SpawnProcess({kChild, u"", u"", false});
  ASSERT_EQ(started.error, 0u);
  EXPECT_EQ(started.process.Wait(50), kWaitTimedOut);
  EXPECT_EQ(started.process.ExitCode(), kStillActive);
  EXPECT_EQ(started.process.Wait(0), kWaitTimedOut);

  ASSERT_EQ(::kill(static_cast<pid_t>(started.process.pid()), SIGKILL), 0);
  EXPECT_EQ(started.process.Wait(10000), kWaitObject0);
  EXPECT_EQ(started.process.ExitCode(), 1u);
}

TEST(SpawnProcess, ErrorsOfPrograms) {
  TempMachineRoot root;
  InstallChild(kChild);
  fs::path text = root.DriveC() / "notes.exe";
  std::ofstream(text) << "not a program";
  fs::path garbage = root.DriveC() / "garbage.exe";
  std::ofstream(garbage) << "\x7f" "ELF garbage";
  fs::permissions(garbage, fs::perms::owner_all);
  struct Case {
    const char16_t* application;
    const char16_t* folder;
    uint32_t error;
  };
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
  InstallChild(kChild);
  int leaked = ::open("/dev/null", O_RDONLY);  // inheritable: no close-on-exec
  ASSERT_GE(leaked, 0);
  for (bool not_elevated : {false, true}) {
    SCOPED_TRACE(not_elevated);
    fs::path report_path = root.dir() / ("report" + std::to_string(not_elevated) + ".json");
    ChildBehaviour child(report_path);
    SpawnResult started = SpawnProcess({kChild, u"Child.exe", u"", not_elevated});
    ASSERT_EQ(started.error, 0u);
    ASSERT_EQ(started.process.Wait(kInfinite), kWaitObject0);
    nlohmann::json report = ReadChildReport(report_path);
    EXPECT_EQ(report["not_elevated"], not_elevated ? "1" : "");
    EXPECT_EQ(report["inherited_fds"], nlohmann::json::array());
  }
  ::close(leaked);
}

TEST(Processes, SnapshotAndOpenFindAChildByItsExecutableName) {
  TempMachineRoot root;
  const char16_t* long_name = u"C:\\Apps\\TessaroEmulatorChild.exe";  // longer than the kernel's 15-character name
  InstallChild(long_name);
  ChildBehaviour child(root.dir() / "report.json");
  child.Set("TESSARO_CHILD_SLEEP_MS", 60000);
  SpawnResult started = SpawnProcess({long_name, u"", u"", false});
  ASSERT_EQ(started.error, 0u);
  const uint32_t pid = started.process.pid();

  auto snapshot = SnapshotProcesses();
  ASSERT_TRUE(snapshot.has_value());
  auto it = std::find_if(snapshot->begin(), snapshot->end(), [&](const ProcessEntry& e) { return e.pid == pid; });
  ASSERT_NE(it, snapshot->end());
  EXPECT_EQ(it->exe_name, u"TessaroEmulatorChild.exe");
  EXPECT_TRUE(std::is_sorted(snapshot->begin(), snapshot->end(),
                             [](const ProcessEntry& a, const ProcessEntry& b) { return a.pid < b.pid; }));

  // A second handle to one's own child shares its end and exit code.
  OpenProcessResult opened = OpenProcess(pid);
  ASSERT_EQ(opened.error, 0u);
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
  EXPECT_EQ(parent.process.ExitCode(), kStillActive);
  EXPECT_EQ(parent.process.Wait(0), kWaitTimedOut);
  OpenProcessResult self = OpenProcess(CurrentProcessId());
  ASSERT_TRUE(self.process.Times().has_value());
  EXPECT_GT(self.process.Times()->creation, 116444736000000000ULL);
}

TEST(Processes, AChildWhoseHandleClosedIsReapedWhenItEnds) {
  TempMachineRoot root;
  InstallChild(kChild);
  ChildBehaviour child(root.dir() / "report.json");
  child.Set("TESSARO_CHILD_SLEEP_MS", 60000);
  uint32_t pid = 0;
  {
    SpawnResult started = SpawnProcess({kChild, u"", u"", false});
    ASSERT_EQ(started.error, 0u);
    pid = started.process.pid();
  }
  ASSERT_TRUE(fs::exists("/proc/" + std::to_string(pid)));
  ::kill(static_cast<pid_t>(pid), SIGKILL);
  EXPECT_TRUE(ProcessGone(pid, 10000));  // a zombie would keep its /proc entry
}

TEST(Processes, SystemTimes) {
  auto times = GetSystemTimes();
  ASSERT_TRUE(times.has_value());
  EXPECT_GE(times->kernel, times->idle);
  EXPECT_GT(times->kernel + times->user, 0u);
}

TEST(Processes, AReapedChildKeepsItsCreationTime) {
  TempMachineRoot root;
  InstallChild(kChild);
  ChildBehaviour child(root.dir() / "report.json");
  const auto FileTimeNow = [] {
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
  EXPECT_GE(times->creation + kTwoSeconds, before);
  EXPECT_LE(times->creation, after + kTwoSeconds);
}

// Processes that run in another machine root are not this machine's, whatever their name.
TEST(Processes, ASnapshotListsOnlyTheProcessesOfTheMachineRoot) {
  TempMachineRoot root;
  const fs::path exe = InstallChild(u"C:\\Apps\\RootMember.exe");
  const std::string own = root.dir().string();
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
    const fs::path report = root.dir() / (std::string(c.name) + ".json");
    children.push_back(testing_support::ChildProcess::Spawn(
        {exe.string()},
        {"TESSARO_SYSROOT=" + c.root_env, "TESSARO_CHILD_REPORT=" + report.string(), "TESSARO_CHILD_SLEEP_MS=60000"}));
    ASSERT_TRUE(children.back());
    ASSERT_FALSE(ReadChildReport(report).is_null()) << c.name;  // it runs as RootMember.exe by now
  }
  const auto Listed = [](pid_t pid) {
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
