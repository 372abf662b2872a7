// Root's part of a run in another account's machine only relays. Nothing the account does with its
// run (writing without pause to a reader that takes nothing, keeping writers on the pipes, stopping
// or crashing the run) holds root's part or misleads it about the run's end, whatever root's
// caller did with its children and its output; and root's part ends as a direct run would.
#include <fcntl.h>
#include <signal.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "platform/process/run_relay.h"
#include "tests/boot/other_account.h"
#include "tests/support/child_process.h"
#include "tests/support/pids_cgroup.h"
#include "tests/support/program_standin.h"
#include "tests/support/removed_at_end.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_machine_root.h"

namespace boot {
namespace account_relay_test {
namespace {

namespace fs = std::filesystem;
using other_account::ChildOf;
using other_account::kAccount;
using other_account::StateOf;
using testing_support::ChildProcess;
using testing_support::Exec;

// Whether `done` comes true within a time no loaded machine needs.
bool Eventually(const std::function<bool()>& done) {
  for (int waited = 0; waited < 30000; waited += 10) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

bool EndedBy(int status, int signal) { return WIFSIGNALED(status) && WTERMSIG(status) == signal; }

std::string Describe(int status) {
  if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
  return WIFEXITED(status) ? "exit " + std::to_string(WEXITSTATUS(status)) : "status " + std::to_string(status);
}

// Standard output becomes a pipe whose reader has gone.
void CloseStandardOutput() {
  int fds[2];
  if (::pipe(fds) != 0) ::_exit(125);
  ::close(fds[0]);
  ::dup2(fds[1], STDOUT_FILENO);
  ::close(fds[1]);
}

class RootsRelay : public testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root's rights and a second account";
    other_account::HandOver(root_.dir(), kAccount);
  }

  std::vector<std::string> MachineTool(const std::vector<std::string>& args) const {
    std::vector<std::string> argv = {testing_support::BinPath("tessaro-machine").string(), "--root",
                                     root_.dir().string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
  }

  // The admin tool in the account's machine, started by root: its output and errors come to the
  // test unless `arrange`, run in the forked child before the program, sends them elsewhere.
  std::unique_ptr<ChildProcess> StartRootsPart(const std::vector<std::string>& args,
                                               const std::function<void()>& arrange = {}) const {
    const std::vector<std::string> argv = MachineTool(args);
    return ChildProcess::Fork([&](int out) {
      if (::dup2(out, STDOUT_FILENO) < 0 || ::dup2(out, STDERR_FILENO) < 0) return 126;
      if (arrange) arrange();
      Exec(argv);
    });
  }

  // Root's part of a run that holds a named object, and the account's run, once it holds it.
  std::pair<std::unique_ptr<ChildProcess>, pid_t> StartHolding(const std::function<void()>& arrange = {}) const {
    auto roots = StartRootsPart({"object", "hold", "Global\\held"}, arrange);
    std::string line;
    while (roots && roots->ReadLine(&line, 30000)) {
      if (line == "held") return {std::move(roots), ChildOf(roots->pid())};
    }
    ADD_FAILURE() << "the account's run never held its object";
    return {std::move(roots), 0};
  }

  testing_support::TempMachineRoot root_;
};

// However root's caller left its children to be reaped, the run's own code comes back: 2, for a
// command the tool does not know, which is neither success nor the relay's own failure.
TEST_F(RootsRelay, TheRunsCodeComesBackWhateverRootsCallerDoesWithItsChildren) {
  for (const auto disposition : {SIG_DFL, SIG_IGN}) {
    SCOPED_TRACE(disposition == SIG_IGN ? "children left to nobody" : "children waited for");
    auto roots = StartRootsPart({"no-such-command"}, [disposition] { std::signal(SIGCHLD, disposition); });
    std::string out;
    EXPECT_TRUE(roots->ReadToEnd(&out, nullptr, 30000));
    EXPECT_EQ(roots->Wait(30000), 2) << out;
    EXPECT_NE(out.find("usage: tessaro-machine"), std::string::npos) << out;
    EXPECT_EQ(out.find("cannot be relayed"), std::string::npos) << out;
  }
}

// The run writes without pause to root's output, which nobody reads: root's part still passes the
// signal that ends it, and ends by it.
TEST_F(RootsRelay, ASignalReachesARunThatWritesToAReaderThatTakesNothing) {
  {
    std::ofstream log(root_.dir() / "programs.jsonl");
    const nlohmann::json run = {{"image", "C:\\Setup.exe"}, {"argv", {"C:\\Setup.exe", std::string(200, 'a')}},
                                {"working_folder", "C:\\"}, {"elevated", true}, {"uid", kAccount},
                                {"time_ms", 0}, {"pid", 1}, {"inherited_fds", nlohmann::json::array()}};
    for (int i = 0; i < 5000; ++i) log << run.dump() << "\n";
  }
  ASSERT_EQ(::lchown((root_.dir() / "programs.jsonl").c_str(), kAccount, kAccount), 0);
  int sink[2];
  ASSERT_EQ(::pipe2(sink, O_CLOEXEC), 0);
  const platform::UniqueFd reader(sink[0]);
  ASSERT_GT(::fcntl(sink[0], F_SETPIPE_SZ, 4096), 0);
  auto roots = StartRootsPart({"program", "log"}, [&] { ::dup2(sink[1], STDOUT_FILENO); });
  ::close(sink[1]);
  // Root's output is full for good: what the run writes stays in the pipes on the way.
  ASSERT_TRUE(Eventually([&] {
    int held = 0;
    return ::ioctl(sink[0], FIONREAD, &held) == 0 && held >= 4096;
  }));
  const pid_t run = ChildOf(roots->pid());
  ASSERT_NE(run, 0);

  ASSERT_EQ(::kill(roots->pid(), SIGTERM), 0);
  EXPECT_NE(roots->Wait(30000), -1) << "root's part was held by its own output";
  EXPECT_TRUE(EndedBy(roots->status(), SIGTERM)) << Describe(roots->status());
  EXPECT_EQ(StateOf(run), 0) << "the account's run outlived root's part";
}

// The account takes a writer of its run's output, ends the run and writes on without pause, while
// root's output goes to a reader that takes its time, as a terminal does: root's part takes what
// the pipe held at the run's end, and ends as the run did.
TEST_F(RootsRelay, AfterTheRunsEndRootsPartTakesOnlyWhatThePipesHeldThen) {
  int terminal[2];
  ASSERT_EQ(::pipe2(terminal, O_CLOEXEC), 0);
  platform::UniqueFd screen(terminal[0]);
  ASSERT_GT(::fcntl(terminal[0], F_SETPIPE_SZ, 4096), 0);
  auto roots = StartRootsPart({"object", "hold", "Global\\held"}, [&] { ::dup2(terminal[1], STDOUT_FILENO); });
  ::close(terminal[1]);
  std::string held;
  char byte;
  while (held != "held\n" && ::read(screen.get(), &byte, 1) == 1) held += byte;
  ASSERT_EQ(held, "held\n");
  const pid_t run = ChildOf(roots->pid());
  ASSERT_NE(run, 0);
  auto account = ChildProcess::Fork([run](int out) {
    if (!testing_support::DropToAccount(kAccount)) return 2;
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, run, 0));
    const int writer = static_cast<int>(::syscall(SYS_pidfd_getfd, pidfd, STDOUT_FILENO, 0));
    if (writer < 0) return 3;
    // Writers enough, with writes large enough, that the pipe never runs dry; the run ends once
    // root's part has taken a first write of theirs.
    const std::string bytes(1 << 18, 'x');
    for (int more = 0; more < 3; ++more) {
      if (::fork() == 0) break;
    }
    const bool first = ::write(writer, bytes.data(), bytes.size()) > 0;
    if (first && ::kill(run, SIGKILL) == 0) testing_support::WriteLine(out, "taken");
    while (::write(writer, bytes.data(), bytes.size()) > 0 || errno == EINTR) {
    }
    return 0;
  });
  // A kilobyte a millisecond at most, until root's part has closed its output: within seconds of
  // the run's end (what the pipes held then takes a fraction of one), or a minute before it.
  using Clock = std::chrono::steady_clock;
  std::atomic<Clock::rep> ended_at{0};
  size_t shown = 0;
  bool closed = false;
  std::thread reader([&] {
    const Clock::time_point start = Clock::now();
    char piece[1024];
    for (;;) {
      const ssize_t got = ::read(screen.get(), piece, sizeof piece);
      closed = got == 0;
      if (got > 0) shown += static_cast<size_t>(got);
      const Clock::rep ended = ended_at.load();
      const Clock::time_point now = Clock::now();
      if (closed || (ended == 0 && now - start > std::chrono::seconds(60)) ||
          (ended != 0 && now - Clock::time_point(Clock::duration(ended)) > std::chrono::seconds(10))) {
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  EXPECT_TRUE(account->WaitForLine("taken", 60000));
  ended_at = Clock::now().time_since_epoch().count();
  reader.join();
  EXPECT_TRUE(closed) << "root's part copied on after the run's end: " << shown << " bytes";
  EXPECT_NE(roots->Wait(30000), -1);
  EXPECT_TRUE(EndedBy(roots->status(), SIGKILL)) << Describe(roots->status());
  account->Kill();
  account->Wait();
}

// The account stops its run: a signal that root passes on still ends it.
TEST_F(RootsRelay, AStoppedRunHearsWhatRootPassesOn) {
  auto [roots, run] = StartHolding();
  ASSERT_NE(run, 0);
  ASSERT_EQ(::kill(run, SIGSTOP), 0);
  ASSERT_TRUE(Eventually([run = run] { return StateOf(run) == 'T'; }));

  ASSERT_EQ(::kill(roots->pid(), SIGTERM), 0);
  EXPECT_NE(roots->Wait(30000), -1) << "root's part waited for a run that never heard it";
  EXPECT_TRUE(EndedBy(roots->status(), SIGTERM)) << Describe(roots->status());
}

// Root's caller ignores SIGHUP, as nohup leaves it: the run ignores it too, as a direct run would,
// and root's part neither passes it on nor ends the run at the bound for it; SIGTERM still ends both.
TEST_F(RootsRelay, ASignalRootsCallerIgnoresEndsNeitherTheRunNorRootsPart) {
  auto [roots, run] = StartHolding([] { std::signal(SIGHUP, SIG_IGN); });
  ASSERT_NE(run, 0);
  ASSERT_EQ(::kill(roots->pid(), SIGHUP), 0);
  // Past the time a run passed an ending signal has before it is killed.
  std::this_thread::sleep_for(std::chrono::seconds(platform::kRunEndSeconds + 2));
  EXPECT_TRUE(roots->Running()) << Describe(roots->status());
  EXPECT_NE(StateOf(run), 0) << "the account's run was ended";

  roots->Kill(SIGTERM);
  EXPECT_NE(roots->Wait(30000), -1);
  EXPECT_TRUE(EndedBy(roots->status(), SIGTERM)) << Describe(roots->status());
}

// A shell's job control: Ctrl-Z stops the run, then root's part; the shell's SIGCONT continues both.
TEST_F(RootsRelay, JobControlStopsTheRunAndRootsPartAndContinuesBoth) {
  // A job of its own, as a shell starts one.
  auto [roots, run] = StartHolding([] { ::setpgid(0, 0); });
  ASSERT_NE(run, 0);
  const pid_t part = roots->pid();
  const auto states = [&] { return std::string{StateOf(run), StateOf(part)}; };

  ASSERT_EQ(::kill(part, SIGTSTP), 0);
  EXPECT_TRUE(Eventually([&] { return states() == "TT"; })) << states();
  ASSERT_EQ(::kill(part, SIGCONT), 0);
  EXPECT_TRUE(Eventually([&] { return states().find('T') == std::string::npos; })) << states();

  ASSERT_EQ(::kill(part, SIGTERM), 0);
  EXPECT_NE(roots->Wait(30000), -1);
  EXPECT_TRUE(EndedBy(roots->status(), SIGTERM)) << Describe(roots->status());
}

// The account crashes its run where root's part may leave cores: root's part ends by the same
// signal and leaves none of its own. (SIGABRT dumps a core as SIGSEGV does; a sanitized build
// takes SIGSEGV for a report of its own.)
TEST_F(RootsRelay, ARunEndedBySignalEndsRootsPartByItWithoutACore) {
  std::string pattern = (fs::temp_directory_path() / "tessaro-cores-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const testing_support::RemovedAtEnd here(pattern);
  ASSERT_EQ(::chmod(pattern.c_str(), 0755), 0);
  auto [roots, run] = StartHolding([&] {
    const rlimit cores{RLIM_INFINITY, RLIM_INFINITY};
    if (::setrlimit(RLIMIT_CORE, &cores) != 0 || ::chdir(pattern.c_str()) != 0) ::_exit(125);
  });
  ASSERT_NE(run, 0);

  ASSERT_EQ(::kill(run, SIGABRT), 0);
  EXPECT_NE(roots->Wait(30000), -1);
  EXPECT_TRUE(EndedBy(roots->status(), SIGABRT)) << Describe(roots->status());
  EXPECT_FALSE(WCOREDUMP(roots->status())) << "root's part dumped its core";
  EXPECT_TRUE(fs::is_empty(pattern)) << fs::directory_iterator(pattern)->path();
}

// The account's run ends by a signal of any number, those the C library keeps for itself (32 and
// 33) and the realtime ones among them: root's part ends by that same signal, as a direct run of
// the account's does, and not with the exit code a shell gives for it.
TEST_F(RootsRelay, RootsPartEndsByTheRunsSignalWhateverItsNumber) {
  const std::vector<std::string> argv = {testing_support::BinPath("tessaro-program-standin").string()};
  for (const int signal : {SIGTERM, 32, 33, 34, 64}) {
    SCOPED_TRACE("signal " + std::to_string(signal));
    testing_support::DescribeProgram("tessaro-program-standin", {{"signal", signal}});
    other_account::HandOver(root_.dir(), kAccount);
    auto direct = ChildProcess::Fork([&](int out) {
      if (::dup2(out, STDOUT_FILENO) < 0 || ::dup2(out, STDERR_FILENO) < 0) return 126;
      if (!testing_support::DropToAccount(kAccount)) return 126;
      Exec(argv);
    });
    std::string said;
    EXPECT_TRUE(direct->ReadToEnd(&said, nullptr, 30000));
    ASSERT_NE(direct->Wait(30000), -1) << said;
    EXPECT_TRUE(EndedBy(direct->status(), signal)) << "a direct run: " << Describe(direct->status()) << said;

    auto roots = ChildProcess::Fork([&](int out) {
      if (::dup2(out, STDOUT_FILENO) < 0 || ::dup2(out, STDERR_FILENO) < 0) return 126;
      Exec(argv);
    });
    std::string out;
    EXPECT_TRUE(roots->ReadToEnd(&out, nullptr, 30000));
    ASSERT_NE(roots->Wait(30000), -1) << out;
    EXPECT_TRUE(EndedBy(roots->status(), signal)) << "root's part: " << Describe(roots->status()) << out;
  }
}

// Root's output is closed before the run writes: the run meets that as a direct run of the
// account's would.
TEST_F(RootsRelay, WhereRootsOutputIsClosedTheRunMeetsThatAsADirectRunWould) {
  ASSERT_EQ(testing_support::RunMachineTool(root_.dir(), {"reg", "set", "HKCU", "Software\\Relay", "Value", "sz", "text"})
                .exit_code,
            0);
  const std::vector<std::string> read = {"reg", "get", "HKCU", "Software\\Relay", "Value"};
  const std::vector<std::string> argv = MachineTool(read);
  auto direct = ChildProcess::Fork([&](int out) {
    if (::dup2(out, STDERR_FILENO) < 0 || !testing_support::DropToAccount(kAccount)) return 126;
    CloseStandardOutput();
    Exec(argv);
  });
  ASSERT_NE(direct->Wait(30000), -1);
  EXPECT_NE(direct->status(), 0) << "a direct run meets its closed output";

  auto roots = StartRootsPart(read, CloseStandardOutput);
  ASSERT_NE(roots->Wait(30000), -1);
  EXPECT_EQ(Describe(roots->status()), Describe(direct->status()));
}

// The run writes more than the pipes on the way hold and ends with 0, and root's caller, which has
// read none of it yet, is told to end. A direct run of the account's is still in its write then and
// ends by the signal: so does root's part, which has not handed all of it on, and never says 0.
TEST_F(RootsRelay, TheRunsCodeComesBackOnlyOnceItsOutputWasHandedOn) {
  const std::string value(100000, 'x');
  ASSERT_EQ(
      testing_support::RunMachineTool(root_.dir(), {"reg", "set", "HKCU", "Software\\Relay", "Value", "sz", value})
          .exit_code,
      0);
  const std::vector<std::string> read = {"reg", "get", "HKCU", "Software\\Relay", "Value"};
  const std::vector<std::string> argv = MachineTool(read);
  const auto held = [](int fd) {
    int bytes = 0;
    return ::ioctl(fd, FIONREAD, &bytes) == 0 ? bytes : -1;
  };
  // What comes out of `fd` until its writers have gone.
  const auto all_of = [](int fd) {
    size_t bytes = 0;
    char piece[4096];
    for (ssize_t got; (got = ::read(fd, piece, sizeof piece)) != 0;) {
      if (got > 0) bytes += static_cast<size_t>(got);
      if (got < 0 && errno != EINTR) break;
    }
    return bytes;
  };

  int direct_output[2];
  ASSERT_EQ(::pipe2(direct_output, O_CLOEXEC), 0);
  const platform::UniqueFd direct_reader(direct_output[0]);
  const int capacity = ::fcntl(direct_output[0], F_GETPIPE_SZ);
  ASSERT_GT(capacity, 0);
  auto direct = ChildProcess::Fork([&](int out) {
    if (::dup2(out, STDERR_FILENO) < 0 || ::dup2(direct_output[1], STDOUT_FILENO) < 0 ||
        !testing_support::DropToAccount(kAccount)) {
      return 126;
    }
    Exec(argv);
  });
  ::close(direct_output[1]);
  ASSERT_TRUE(Eventually([&] { return held(direct_reader.get()) == capacity; }));
  ASSERT_TRUE(direct->Running()) << "a direct run that wrote no more than its pipe holds";
  ASSERT_EQ(::kill(direct->pid(), SIGTERM), 0);
  ASSERT_NE(direct->Wait(30000), -1);
  EXPECT_TRUE(EndedBy(direct->status(), SIGTERM)) << "a direct run: " << Describe(direct->status());
  EXPECT_LT(all_of(direct_reader.get()), value.size() + 1);

  int roots_output[2];
  ASSERT_EQ(::pipe2(roots_output, O_CLOEXEC), 0);
  const platform::UniqueFd roots_reader(roots_output[0]);
  auto roots = StartRootsPart(read, [&] { ::dup2(roots_output[1], STDOUT_FILENO); });
  ::close(roots_output[1]);
  const pid_t part = roots->pid();
  ASSERT_TRUE(Eventually([part] {
    const pid_t run = ChildOf(part);
    return run != 0 && StateOf(run) == 'Z';
  })) << "the run never ended while nobody read root's output";
  // Nothing is read before root's part has ended, so that none of its output is taken meanwhile.
  ASSERT_EQ(::kill(part, SIGTERM), 0);
  ASSERT_NE(roots->Wait(30000), -1);
  EXPECT_TRUE(EndedBy(roots->status(), SIGTERM)) << "root's part: " << Describe(roots->status());
  EXPECT_LT(all_of(roots_reader.get()), value.size() + 1);
}

// Relaying fails (its poll is refused): root's part ends the run, says so in one line and ends
// with 1, rather than waiting on a run it no longer hears.
TEST_F(RootsRelay, WhereRelayingFailsTheRunIsEndedAndRootSaysSo) {
  auto [roots, run] = StartHolding();
  ASSERT_NE(run, 0);
  const rlimit few{3, 3};
  ASSERT_EQ(::prlimit(roots->pid(), RLIMIT_NOFILE, &few, nullptr), 0);
  ASSERT_EQ(::kill(roots->pid(), SIGCONT), 0);  // a turn of its loop

  std::string out;
  EXPECT_TRUE(roots->ReadToEnd(&out, nullptr, 30000)) << "root's part waited on";
  EXPECT_EQ(roots->Wait(30000), 1) << out;
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
  EXPECT_NE(out.find("tessaro-machine: the run as uid 65534 (nobody) cannot be relayed"), std::string::npos) << out;
  EXPECT_EQ(StateOf(run), 0) << "the account's run outlived root's part";
}

// Root's caller runs where there is room for two tasks: root's part and its run take both, and
// root's part finds no room for the threads that write its outputs. It ends the run, says so in one
// line and ends with 1, as where relaying fails otherwise, rather than ending on an exception.
TEST_F(RootsRelay, WithoutRoomForItsThreadsRootsPartEndsTheRunAndSaysSo) {
  std::string why;
  const std::unique_ptr<testing_support::PidsCgroup> cgroup = testing_support::PidsCgroup::Make(2, &why);
  if (!cgroup) GTEST_SKIP() << "no cgroup with room for two tasks can be made here: " << why;
  auto roots = StartRootsPart({"object", "hold", "Global\\held"}, [&] {
    if (!cgroup->Enter()) ::_exit(125);
  });

  std::string out;
  EXPECT_TRUE(roots->ReadToEnd(&out, nullptr, 30000)) << "root's part waited on";
  EXPECT_EQ(roots->Wait(30000), 1) << out;
  EXPECT_TRUE(WIFEXITED(roots->status())) << Describe(roots->status());
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
  EXPECT_NE(out.find("tessaro-machine: the run as uid 65534 (nobody) cannot be relayed (" +
                     std::string(std::strerror(EAGAIN)) + "), so it was ended"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("terminate called"), std::string::npos) << out;
  std::vector<std::string> left;
  for (const pid_t pid : cgroup->Processes()) {
    left.push_back(std::to_string(pid) + " of uid " + std::to_string(other_account::UidOf(pid)));
  }
  EXPECT_TRUE(left.empty()) << "left in the cgroup after root's part: " << testing::PrintToString(left);
}

// Root's part is held at its fork until the run has written and ended, so that no turn of its
// relay has looked at its output yet: a closed output of root's is closed for the run from its
// start, as a direct run has it, and not only once a turn has seen it.
TEST_F(RootsRelay, AnOutputClosedBeforeTheRunStartsIsClosedForItsFirstWrite) {
  ASSERT_EQ(
      testing_support::RunMachineTool(root_.dir(), {"reg", "set", "HKCU", "Software\\Relay", "Value", "sz", "text"})
          .exit_code,
      0);
  int go[2];
  ASSERT_EQ(::pipe2(go, O_CLOEXEC), 0);
  auto roots = StartRootsPart({"reg", "get", "HKCU", "Software\\Relay", "Value"}, [&] {
    CloseStandardOutput();
    char byte;
    if (::read(go[0], &byte, 1) != 1) ::_exit(125);
  });
  ::close(go[0]);
  const pid_t part = roots->pid();
  ASSERT_EQ(::ptrace(PTRACE_SEIZE, part, nullptr, PTRACE_O_TRACEFORK | PTRACE_O_EXITKILL), 0) << std::strerror(errno);
  ASSERT_EQ(::write(go[1], "g", 1), 1);
  ::close(go[1]);
  pid_t run = 0;
  for (int status = 0; run == 0;) {
    ASSERT_EQ(::waitpid(part, &status, __WALL), part);
    ASSERT_TRUE(WIFSTOPPED(status)) << Describe(status);
    if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_FORK << 8))) {
      unsigned long forked = 0;
      ASSERT_EQ(::ptrace(PTRACE_GETEVENTMSG, part, nullptr, &forked), 0);
      run = static_cast<pid_t>(forked);
    } else {
      ASSERT_EQ(::ptrace(PTRACE_CONT, part, nullptr, WSTOPSIG(status) == SIGTRAP ? 0 : WSTOPSIG(status)), 0);
    }
  }
  int status = 0;
  ASSERT_EQ(::waitpid(run, &status, __WALL), run);  // its first stop, as a traced process's child
  const platform::UniqueFd ended(static_cast<int>(::syscall(SYS_pidfd_open, run, 0)));
  ASSERT_TRUE(ended.valid());
  ASSERT_EQ(::ptrace(PTRACE_DETACH, run, nullptr, 0), 0);
  pollfd end{ended.get(), POLLIN, 0};
  EXPECT_EQ(::poll(&end, 1, 30000), 1) << "the run did not end while root's part was held";
  ASSERT_EQ(::ptrace(PTRACE_DETACH, part, nullptr, 0), 0);

  ASSERT_NE(roots->Wait(30000), -1);
  EXPECT_TRUE(EndedBy(roots->status(), SIGPIPE)) << Describe(roots->status());
}

// The account traces its run (ptrace, from another process of its own) and then kills it without
// ever taking its end, or holds it in a traced stop: root's part can reap no end, yet a signal
// still ends it, once the run has had its time to end.
TEST_F(RootsRelay, ARunWhoseEndItsTracerHoldsHoldsNotRootsPart) {
  const struct {
    const char* what;
    bool killed;
  } cases[] = {{"killed and never waited for", true}, {"held in a traced stop", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto [roots, run] = StartHolding();
    ASSERT_NE(run, 0);
    auto tracer = ChildProcess::Fork([run = run, killed = c.killed](int out) {
      if (!testing_support::DropToAccount(kAccount)) return 2;
      if (::ptrace(PTRACE_SEIZE, run, nullptr, 0) != 0) return 3;
      if (::ptrace(PTRACE_INTERRUPT, run, nullptr, nullptr) != 0) return 4;
      if (killed && ::kill(run, SIGKILL) != 0) return 5;
      testing_support::WriteLine(out, "holding");
      ::pause();
      return 0;
    });
    ASSERT_TRUE(tracer->WaitForLine("holding", 30000));
    ASSERT_TRUE(Eventually([run = run, killed = c.killed] { return StateOf(run) == (killed ? 'Z' : 't'); }))
        << StateOf(run);

    ASSERT_EQ(::kill(roots->pid(), SIGTERM), 0);
    EXPECT_NE(roots->Wait(30000), -1) << "root's part waited for an end its run's tracer holds";
    EXPECT_TRUE(EndedBy(roots->status(), SIGKILL)) << Describe(roots->status());
    tracer->Kill();
    tracer->Wait();
  }
}

// Root leaves the certificates of the account's machine to the account, which counts them as its
// first step: here a thousand, each through forty links of a thousand steps, which keep it counting
// for minutes. A signal that root passes on meanwhile ends the run at once.
TEST_F(RootsRelay, ASignalEndsARunStillCountingItsCertificates) {
  fs::path bottom = root_.dir() / "deep";
  fs::create_directory(bottom);
  for (int step = 0; step < 1000; ++step) fs::create_directory(bottom /= "d");
  constexpr int kLinks = 39;
  std::ofstream(bottom / "ca.pem") << "";
  for (int link = kLinks; link >= 1; --link) {
    const fs::path next = bottom / (link == kLinks ? "ca.pem" : "link" + std::to_string(link + 1));
    fs::create_symlink(next, bottom / ("link" + std::to_string(link)));
  }
  fs::create_directories(root_.dir() / "certificates");
  for (int entry = 0; entry < 1000; ++entry) {
    fs::create_symlink(bottom / "link1", root_.dir() / "certificates" / ("ca" + std::to_string(entry) + ".pem"));
  }
  other_account::HandOver(root_.dir(), kAccount);
  auto roots = StartRootsPart({"object", "list"});
  pid_t run = 0;
  ASSERT_TRUE(Eventually([&] {
    run = ChildOf(roots->pid());
    return run != 0 && other_account::UidOf(run) == kAccount;
  })) << "the run never became the account";
  ASSERT_EQ(::kill(roots->pid(), SIGTERM), 0);
  EXPECT_NE(roots->Wait(30000), -1);
  EXPECT_TRUE(EndedBy(roots->status(), SIGTERM)) << Describe(roots->status());
  fs::remove_all(root_.dir() / "certificates");  // the machine's end would count them all again
}

// Root's caller left standard descriptors closed (`>&-`, or all three): /dev/null takes their
// places in root's part before any descriptor of its own, and the run writes to /dev/null what
// would have gone to an output that is not there, as a direct run writes on.
TEST_F(RootsRelay, StandardDescriptorsThatRootsCallerClosedAreDevNull) {
  const struct {
    const char* what;
    std::vector<int> closed;
  } cases[] = {{"standard output", {STDOUT_FILENO}}, {"all three", {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}}};
  const auto leads_to = [](pid_t pid, int fd) {
    std::error_code error;
    return fs::read_symlink("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd), error).string();
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto roots = StartRootsPart({"object", "hold", "Global\\held"}, [&] {
      for (const int fd : c.closed) ::close(fd);
    });
    pid_t run = 0;
    EXPECT_TRUE(Eventually([&] {
      run = ChildOf(roots->pid());
      return run != 0 && leads_to(run, STDOUT_FILENO) == "/dev/null";
    })) << "the run's output is "
        << leads_to(run, STDOUT_FILENO);
    for (const int fd : c.closed) EXPECT_EQ(leads_to(roots->pid(), fd), "/dev/null") << "root's " << fd;
    const bool error_closed = std::find(c.closed.begin(), c.closed.end(), STDERR_FILENO) != c.closed.end();
    EXPECT_EQ(leads_to(run, STDERR_FILENO) == "/dev/null", error_closed) << leads_to(run, STDERR_FILENO);

    ASSERT_EQ(::kill(roots->pid(), SIGTERM), 0);
    EXPECT_NE(roots->Wait(30000), -1);
    EXPECT_TRUE(EndedBy(roots->status(), SIGTERM)) << Describe(roots->status());
  }
}

}  // namespace
}  // namespace account_relay_test
}  // namespace boot
