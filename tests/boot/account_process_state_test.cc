// Root's caller runs with what only root's rights could set: a key in its session keyring,
// capabilities kept across a change of uid, a realtime priority, raised limits. The account's run
// that root starts starts as a login of the account starts instead; root's process keeps all of it.
// Each program records what its process started with (the program stand-in's "process").
#include <linux/capability.h>
#include <linux/filter.h>
#include <linux/ioprio.h>
#include <linux/keyctl.h>
#include <linux/seccomp.h>
#include <linux/securebits.h>
#include <sched.h>
#include <signal.h>
#include <stddef.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/boot/hostile_machine.h"
#include "tests/boot/other_account.h"
#include "tests/support/child_process.h"
#include "tests/support/program_standin.h"

namespace boot {
namespace account_process_state_test {
namespace {

using namespace boot_test;
using hostile_machine::kInstall0;
using hostile_machine::kUser;
using json = nlohmann::json;
using testing::HasSubstr;
using testing::Not;
using testing_support::ChildProcess;
using testing_support::Exec;

constexpr char kRootsKey[] = "tessaro-roots-secret";

// The capabilities that let a process read any file and become any account.
constexpr uint32_t kKept = (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_SETGID) | (1u << CAP_SETUID);

// Keeps kKept across a change of uid, in every set the kernel carries over: securebits that keep
// them (`locked`: so that no one may clear those bits), and the inheritable and ambient sets.
bool KeepCapabilities(bool locked) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct sets[_LINUX_CAPABILITY_U32S_3] = {};
  if (::syscall(SYS_capget, &header, sets) != 0) return false;
  sets[0].inheritable |= kKept;
  if (::syscall(SYS_capset, &header, sets) != 0) return false;
  for (const int capability : {CAP_DAC_READ_SEARCH, CAP_SETGID, CAP_SETUID}) {
    if (::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_RAISE, capability, 0, 0) != 0) return false;
  }
  const int bits = SECBIT_NO_SETUID_FIXUP | SECBIT_KEEP_CAPS | (locked ? SECBIT_NO_SETUID_FIXUP_LOCKED : 0);
  return ::prctl(PR_SET_SECUREBITS, bits) == 0;
}

bool WriteOomAdjustment(int adjustment) {
  std::ofstream file("/proc/self/oom_score_adj");
  file << adjustment << std::flush;
  return static_cast<bool>(file);
}

rlimit FirstProcessLimit(int resource) {
  rlimit limit{};
  EXPECT_EQ(::prlimit(1, static_cast<__rlimit_resource>(resource), nullptr, &limit), 0);
  return limit;
}

// A limit raised past what the system's first process has, where root's rights may raise it.
bool RaiseLimit(int resource, rlim_t value) {
  const rlimit raised{value, value};
  const rlimit first = FirstProcessLimit(resource);
  return value > first.rlim_max && ::setrlimit(static_cast<__rlimit_resource>(resource), &raised) == 0;
}

void ExpectLimitNoHigherThanTheFirstProcess(const json& process, const char* name, int resource) {
  const rlimit first = FirstProcessLimit(resource);
  ASSERT_TRUE(process["limits"].contains(name)) << process.dump();
  EXPECT_LE(process["limits"][name][0].get<uint64_t>(), first.rlim_cur) << name;
  EXPECT_LE(process["limits"][name][1].get<uint64_t>(), first.rlim_max) << name;
}

// Root's caller joins a session keyring of its own and puts root's key in it: the key's serial,
// or -1.
long HoldAKeyOfItsOwn() {
  if (::syscall(SYS_keyctl, KEYCTL_JOIN_SESSION_KEYRING, nullptr) <= 0) return -1;
  return ::syscall(SYS_add_key, "user", kRootsKey, "root's secret", 13, KEY_SPEC_SESSION_KEYRING);
}

struct CallerState {
  const char* what;
  const char* name;  // the test's
  // In root's caller, before it runs the program: false where this machine does not let root set it.
  std::function<bool()> set;
  // On what a program of the account's run started with.
  std::function<void(const json& process)> check;
  // Checked on the run's own program alone: the installer starts each program of its own afresh,
  // with every signal at its default.
  bool the_runs_own = false;
};

const CallerState kCallerStates[] = {
    {"a key in root's session keyring", "ASessionKey", [] { return HoldAKeyOfItsOwn() > 0; },
     [](const json& process) {
       ASSERT_TRUE(process["session_keys"].is_array()) << process.dump();
       EXPECT_THAT(process["session_keys"].dump(), Not(HasSubstr(kRootsKey)));
     }},
    {"capabilities kept across the change of uid", "KeptCapabilities",
     [] { return KeepCapabilities(/*locked=*/false); },
     [](const json& process) {
       for (const char* set : {"CapInh", "CapPrm", "CapEff", "CapAmb"}) {
         EXPECT_EQ(process["capabilities"].value(set, ""), "0000000000000000") << set;
       }
       EXPECT_EQ(process["securebits"], 0);
     }},
    {"umask 000", "Umask000",
     [] {
       ::umask(0);
       return true;
     },
     [](const json& process) { EXPECT_EQ(process["umask"], 022); }},
    {"nice -5", "NiceMinus5", [] { return ::setpriority(PRIO_PROCESS, 0, -5) == 0; },
     [](const json& process) { EXPECT_EQ(process["nice"], 0); }},
    {"SCHED_FIFO", "SchedFifo",
     [] {
       const sched_param lowest{1};
       return ::sched_setscheduler(0, SCHED_FIFO, &lowest) == 0;
     },
     [](const json& process) { EXPECT_EQ(process["policy"], SCHED_OTHER); }},
    {"the realtime I/O class", "RealtimeIoClass",
     [] { return ::syscall(SYS_ioprio_set, IOPRIO_WHO_PROCESS, 0, IOPRIO_PRIO_VALUE(IOPRIO_CLASS_RT, 4)) == 0; },
     [](const json& process) { EXPECT_NE(process["io_class"], IOPRIO_CLASS_RT); }},
    {"oom_score_adj -500", "OomScoreAdjMinus500", [] { return WriteOomAdjustment(-500); },
     [](const json& process) { EXPECT_GE(process["oom_score_adj"].get<int>(), 0); }},
    {"RLIMIT_RTPRIO 99", "RlimitRtprio99", [] { return RaiseLimit(RLIMIT_RTPRIO, 99); },
     [](const json& process) { ExpectLimitNoHigherThanTheFirstProcess(process, "rtprio", RLIMIT_RTPRIO); }},
    {"RLIMIT_NICE 40", "RlimitNice40", [] { return RaiseLimit(RLIMIT_NICE, 40); },
     [](const json& process) { ExpectLimitNoHigherThanTheFirstProcess(process, "nice", RLIMIT_NICE); }},
    {"SIGCHLD ignored", "IgnoredSigchld", [] { return std::signal(SIGCHLD, SIG_IGN) != SIG_ERR; },
     [](const json& process) { EXPECT_THAT(process["ignored_signals"], testing::Contains(SIGCHLD)); },
     /*the_runs_own=*/true},
};

// Whether root's caller may set `state` on this machine (some need rights that a container's root
// lacks): tried in a process of its own.
bool Settable(const CallerState& state) {
  auto tried = ChildProcess::Fork([&state](int) { return state.set() ? 0 : 1; });
  return tried && tried->Wait(30000) == 0;
}

// Root's caller: sets `states`, then runs `argv`; its output and errors come to the test.
std::unique_ptr<ChildProcess> StartAsRootsCaller(const std::vector<std::string>& argv,
                                                 const std::vector<const CallerState*>& states,
                                                 const std::function<bool()>& more = {}) {
  return ChildProcess::Fork([&](int out) {
    if (::dup2(out, STDOUT_FILENO) < 0 || ::dup2(out, STDERR_FILENO) < 0) return 126;
    for (const CallerState* state : states) {
      if (!state->set()) return 125;
    }
    if (more && !more()) return 125;
    Exec(argv);
  });
}

// The install as root's caller runs it, in the account's machine.
std::vector<std::string> InstallRun() {
  std::vector<std::string> argv = {testing_support::BinPath("TessaroInstaller").string()};
  argv.insert(argv.end(), kInstall0.begin(), kInstall0.end());
  return argv;
}

std::vector<std::string> StandinAsATool() { return {testing_support::BinPath("tessaro-program-standin").string()}; }

// The runs of the program stand-in that root ran itself as a tool, by its own name.
std::vector<json> ToolRuns() { return testing_support::WaitForProgramRuns("tessaro-program-standin"); }

class AccountsRunStartsAsALogin : public hostile_machine::HostileMachineRoot {};

// Root's caller sets `states`, then runs the install, whose Setup.exe is the account's, and the
// program stand-in as a tool: neither program starts with any of them.
void ExpectNoProgramOfTheRunStartsWith(const std::vector<const CallerState*>& states) {
  const std::vector<std::string> installer = InstallRun();
  const struct {
    const char* what;
    std::vector<std::string> argv;
    std::function<std::vector<json>()> runs;
    bool the_runs_own;  // the program is the account's run itself
  } programs[] = {
      {"the installer's Setup.exe", installer, [] { return testing_support::WaitForProgramRuns("Setup.exe"); }, false},
      {"a tool", StandinAsATool(), ToolRuns, true}};
  for (const auto& program : programs) {
    SCOPED_TRACE(program.what);
    auto caller = StartAsRootsCaller(program.argv, states);
    std::string out;
    EXPECT_TRUE(caller->ReadToEnd(&out, nullptr, 100000));
    EXPECT_EQ(caller->Wait(30000), 0) << out << ReadInstallerLog();
    const std::vector<json> runs = program.runs();
    ASSERT_EQ(runs.size(), 1u) << out;
    EXPECT_EQ(runs[0]["uid"], kUser);
    for (const CallerState* state : states) {
      SCOPED_TRACE(state->what);
      if (program.the_runs_own || !state->the_runs_own) state->check(runs[0]["process"]);
    }
  }
}

// Every state that root may set on this machine, all at once (each one alone below, where one that
// root may not set here is reported skipped).
TEST_F(AccountsRunStartsAsALogin, NothingThatTookRootsRightsToSetReachesTheRun) {
  HandOverAndServe();
  std::vector<const CallerState*> states;
  for (const CallerState& state : kCallerStates) {
    if (Settable(state)) states.push_back(&state);
  }
  ExpectNoProgramOfTheRunStartsWith(states);
}

class EachStateOfRootsCaller : public AccountsRunStartsAsALogin, public testing::WithParamInterface<size_t> {};

TEST_P(EachStateOfRootsCaller, ReachesNoProgramOfTheRun) {
  const CallerState& state = kCallerStates[GetParam()];
  if (!Settable(state)) GTEST_SKIP() << "root may not set " << state.what << " on this machine";
  HandOverAndServe();
  ExpectNoProgramOfTheRunStartsWith({&state});
}

INSTANTIATE_TEST_SUITE_P(AccountsRunStartsAsALogin, EachStateOfRootsCaller,
                         testing::Range<size_t>(0, std::size(kCallerStates)),
                         [](const testing::TestParamInfo<size_t>& info) { return kCallerStates[info.param].name; });

// A filter on this process and what it starts that answers each of `calls` with `answer` (an error
// number; 0 is a success the call never had), as a container's filter may.
bool FilterCalls(const std::vector<long>& calls, uint16_t answer) {
  std::vector<sock_filter> filter = {BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr))};
  for (size_t i = 0; i < calls.size(); ++i) {
    // A match jumps over the compares left and the allow, to the answer.
    filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(calls[i]),
                              static_cast<uint8_t>(calls.size() - i), 0));
  }
  filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | answer));
  const sock_fprog program{static_cast<unsigned short>(filter.size()), filter.data()};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

const std::vector<long> kKeyCalls = {SYS_keyctl, SYS_add_key, SYS_request_key};

// A deadline policy, which no process may fork under unless its children start without it.
bool TakeDeadline() {
  struct {
    uint32_t size = 48;
    uint32_t policy = 6;  // SCHED_DEADLINE
    uint64_t flags = 0;
    int32_t nice = 0;
    uint32_t priority = 0;
    uint64_t runtime = 10'000'000;
    uint64_t deadline = 30'000'000;
    uint64_t period = 30'000'000;
  } attributes;
  return ::syscall(SYS_sched_setattr, 0, &attributes, 0) == 0;
}

// Where root's caller leaves what cannot be left, the run is refused before the account's program
// runs; what leaves nothing to take along starts the run as it is.
TEST_F(AccountsRunStartsAsALogin, CallersThatLeaveNothingToTakeStartTheRunAndOthersAreRefused) {
  other_account::HandOver(root_.dir(), kUser);
  const struct {
    const char* what;
    std::function<bool()> set;
    int exit_code;
    std::string said;  // a part of the one line of a refused run
    std::function<void(const json& process)> check;
  } cases[] = {
      {"capabilities kept by securebits that no one may clear",
       [] { return KeepCapabilities(/*locked=*/true); },
       5,
       "tessaro-program-standin: cannot become uid 65534 (nobody): root's securebits",
       {}},
      {"every key call refused", [] { return FilterCalls(kKeyCalls, EPERM); }, 5,
       "tessaro-program-standin: cannot become uid 65534 (nobody): no session keyring of its own can be joined "
       "(Operation not permitted), so root's could stay with the run; run tessaro-program-standin as uid 65534 "
       "(nobody), not as root",
       {}},
      {"SCHED_DEADLINE", TakeDeadline, 0, "", [](const json& process) { EXPECT_EQ(process["policy"], SCHED_OTHER); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code gone;
    std::filesystem::remove(root_.dir() / "programs.jsonl", gone);
    auto caller = StartAsRootsCaller(StandinAsATool(), {}, c.set);
    std::string out;
    EXPECT_TRUE(caller->ReadToEnd(&out, nullptr, 30000));
    EXPECT_EQ(caller->Wait(30000), c.exit_code) << out;
    if (c.check) {
      const std::vector<json> runs = ToolRuns();
      ASSERT_EQ(runs.size(), 1u) << out;
      c.check(runs[0]["process"]);
    } else {
      EXPECT_EQ(CountOf(out, "\n"), 1u) << out;
      EXPECT_THAT(out, HasSubstr(c.said));
      EXPECT_FALSE(std::filesystem::exists(root_.dir() / "programs.jsonl")) << "the account's program ran";
    }
  }
}

// What root's caller's session keyring holds, as root's caller finds it once the run has ended.
json KeyringAfterTheRun(long keyring, long key) {
  std::string value(64, '\0');
  const long length = ::syscall(SYS_keyctl, KEYCTL_READ, key, value.data(), value.size());
  value.resize(static_cast<size_t>(std::max(length, 0L)));
  std::vector<int32_t> serials(64);
  const long bytes = ::syscall(SYS_keyctl, KEYCTL_READ, keyring, serials.data(), serials.size() * sizeof(int32_t));
  serials.resize(static_cast<size_t>(std::max(bytes, 0L)) / sizeof(int32_t));
  json held = json::array();
  for (const int32_t serial : serials) {
    char description[256] = {};
    if (::syscall(SYS_keyctl, KEYCTL_DESCRIBE, serial, description, sizeof description - 1) > 0) {
      held.push_back(description);
    }
  }
  return {{"value", value}, {"held", held}};
}

// What /proc shows root's caller, in a mount namespace of its own: the kernel's own in full; its
// processes alone (mounted with subset=pid, as a service with a private /proc has it); a folder that
// holds only `self`, which leads to the kernel's own /proc mounted at `elsewhere`; an empty folder.
enum class Proc { kFull, kProcessesAlone, kOnlySelf, kEmpty };

bool ShowProc(Proc proc, const std::filesystem::path& elsewhere) {
  if (proc == Proc::kFull) return true;
  if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  constexpr unsigned long kProcFlags = MS_NOSUID | MS_NODEV | MS_NOEXEC;
  if (proc == Proc::kProcessesAlone) return ::mount("proc", "/proc", "proc", kProcFlags, "subset=pid") == 0;
  if (proc == Proc::kOnlySelf && ::mount("proc", elsewhere.c_str(), "proc", kProcFlags, nullptr) != 0) return false;
  if (::mount("tmpfs", "/proc", "tmpfs", kProcFlags, "mode=0755") != 0) return false;
  return proc == Proc::kEmpty || ::symlink((elsewhere / "self").c_str(), "/proc/self") == 0;
}

// Root's caller answers its own key calls, and those of every process it starts, through a
// supervisor (a seccomp filter that hands them to a thread of root's caller that it does not hold):
// the join of a session keyring is answered with `joined` without being let through; where
// `session_follows`, the session keyring of a process whose join it answered reads as `joined` from
// then on. Every other call goes through as it is.
void AnswerKeyCalls(int listener, int32_t joined, bool session_follows) {
  seccomp_notif_sizes sizes{};
  if (::syscall(SYS_seccomp, SECCOMP_GET_NOTIF_SIZES, 0, &sizes) != 0) return;
  std::vector<char> asked(std::max<size_t>(sizes.seccomp_notif, sizeof(seccomp_notif)));
  std::vector<char> answered(std::max<size_t>(sizes.seccomp_notif_resp, sizeof(seccomp_notif_resp)));
  std::set<uint32_t> joiners;
  for (;;) {
    std::fill(asked.begin(), asked.end(), 0);
    if (::ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, asked.data()) != 0) {
      if (errno == EINTR || errno == ENOENT) continue;
      return;
    }
    const auto* call = reinterpret_cast<const seccomp_notif*>(asked.data());
    std::fill(answered.begin(), answered.end(), 0);
    auto* answer = reinterpret_cast<seccomp_notif_resp*>(answered.data());
    answer->id = call->id;
    const bool session = static_cast<int32_t>(call->data.args[1]) == KEY_SPEC_SESSION_KEYRING;
    if (call->data.args[0] == KEYCTL_JOIN_SESSION_KEYRING) {
      answer->val = joined;
      joiners.insert(call->pid);
    } else if (session_follows && session && joiners.count(call->pid) > 0) {
      answer->val = joined;
    } else {
      answer->flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
    }
    (void)::ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, answer);
  }
}

bool SuperviseKeyCalls(int32_t joined, bool session_follows) {
  std::promise<int> listener;
  std::thread([future = listener.get_future(), joined, session_follows]() mutable {
    const int fd = future.get();
    if (fd >= 0) AnswerKeyCalls(fd, joined, session_follows);
  }).detach();
  const auto at_argument = [](int index) {
    return static_cast<uint32_t>(offsetof(seccomp_data, args) + index * sizeof(uint64_t));
  };
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_keyctl, 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, at_argument(0)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, KEYCTL_JOIN_SESSION_KEYRING, 2, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, KEYCTL_GET_KEYRING_ID, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF),
  };
  const sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
  const int fd = ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0
                     ? static_cast<int>(
                           ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &program))
                     : -1;
  listener.set_value(fd);
  return fd >= 0;
}

// A keyring that root's caller makes beside its session keyring (in its process keyring, which no
// child of its has), handed to `owner`: its serial, or 0.
int32_t AnotherKeyring(const char* name, uid_t owner) {
  const long made = ::syscall(SYS_add_key, "keyring", name, nullptr, 0, KEY_SPEC_PROCESS_KEYRING);
  if (made <= 0 || ::syscall(SYS_keyctl, KEYCTL_CHOWN, made, owner, -1) != 0) return 0;
  return static_cast<int32_t>(made);
}

// Root's caller holds a key in a session keyring of its own, under a filter on the key calls that
// leaves the run no keyring of its own to join, or only seems to give it one, and with a /proc that
// may show less than the kernel's own. The account's Setup.exe would overwrite root's key and plant
// one of its own; refused, it never runs.
TEST_F(AccountsRunStartsAsALogin, WhereTheRunCannotJoinAKeyringOfItsOwnItIsRefusedAndRootsKeysStayRoots) {
  auto probe = ChildProcess::Fork([](int) { return HoldAKeyOfItsOwn() > 0 ? 0 : 1; });
  if (probe->Wait(30000) != 0) GTEST_SKIP() << "root may not hold a key of its own on this machine";
  DescribeSetup({{"keys", {{kRootsKey, "the account's"}, {"tessaro-planted", "the account's"}}}});
  HandOverAndServe();
  // In root's folder outside the machine, which the account may pass through.
  const std::filesystem::path elsewhere = outside_.path() / "proc";
  std::filesystem::create_directory(elsewhere);
  const std::vector<std::string> installer = InstallRun();
  const std::string kNoneJoined = "no session keyring of its own can be joined (";
  const std::string kNotItsOwn = "the session keyring it joined is not a new one of its own";
  const struct {
    const char* what;
    // A filter on the run that answers these calls with this error number (0: a success it never had).
    std::vector<long> calls;
    uint16_t answer;
    Proc proc;
    // Else, in root's caller, given its session keyring's serial, before it starts the install: a
    // supervisor of the key calls.
    std::function<bool(int32_t roots)> supervise;
    std::string why;
  } cases[] = {
      {"keyctl(2) refused", {SYS_keyctl}, EPERM, Proc::kFull, {}, kNoneJoined + "Operation not permitted)"},
      {"every key call refused", kKeyCalls, EPERM, Proc::kFull, {}, kNoneJoined + "Operation not permitted)"},
      {"every key call answered as a kernel without keys answers",
       kKeyCalls,
       ENOSYS,
       Proc::kFull,
       {},
       kNoneJoined + "Function not implemented)"},
      {"keyctl(2) answered as without keys, behind a /proc of processes alone",
       {SYS_keyctl},
       ENOSYS,
       Proc::kProcessesAlone,
       {},
       kNoneJoined + "Function not implemented)"},
      {"every key call answered as without keys, behind a /proc of processes alone",
       kKeyCalls,
       ENOSYS,
       Proc::kProcessesAlone,
       {},
       kNoneJoined + "Function not implemented)"},
      {"keyctl(2) answered as without keys, behind a /proc that holds only self",
       {SYS_keyctl},
       ENOSYS,
       Proc::kOnlySelf,
       {},
       kNoneJoined + "Function not implemented)"},
      {"every key call answered as without keys, behind a /proc that holds only self",
       kKeyCalls,
       ENOSYS,
       Proc::kOnlySelf,
       {},
       kNoneJoined + "Function not implemented)"},
      {"keyctl(2) answered with a success it never had", {SYS_keyctl}, 0, Proc::kFull, {}, kNotItsOwn},
      {"the join answered with root's own keyring, which root's caller handed to the account",
       {},
       0,
       Proc::kFull,
       [](int32_t roots) {
         return ::syscall(SYS_keyctl, KEYCTL_CHOWN, roots, kUser, -1) == 0 && SuperviseKeyCalls(roots, false);
       },
       kNotItsOwn},
      {"the join answered with a keyring of the account's, while the session keyring stays root's",
       {},
       0,
       Proc::kFull,
       [](int32_t) {
         const int32_t accounts = AnotherKeyring("tessaro-accounts", kUser);
         return accounts > 0 && SuperviseKeyCalls(accounts, false);
       },
       kNotItsOwn},
      {"the join answered with another keyring of root's, which the session keyring then reads as",
       {},
       0,
       Proc::kFull,
       [](int32_t) {
         const int32_t roots_other = AnotherKeyring("tessaro-roots-other", 0);
         return roots_other > 0 && SuperviseKeyCalls(roots_other, true);
       },
       kNotItsOwn},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code gone;
    std::filesystem::remove(root_.dir() / "programs.jsonl", gone);
    auto roots_caller = ChildProcess::Fork([&](int out) {
      const long key = HoldAKeyOfItsOwn();
      const long keyring = ::syscall(SYS_keyctl, KEYCTL_GET_KEYRING_ID, KEY_SPEC_SESSION_KEYRING, 0);
      if (key <= 0 || keyring <= 0 || (c.supervise && !c.supervise(static_cast<int32_t>(keyring)))) return 125;
      const pid_t run = ::fork();
      if (run == 0) {
        if (::dup2(out, STDOUT_FILENO) < 0 || ::dup2(out, STDERR_FILENO) < 0 || !ShowProc(c.proc, elsewhere) ||
            (!c.calls.empty() && !FilterCalls(c.calls, c.answer))) {
          ::_exit(126);
        }
        Exec(installer);
      }
      int status = 0;
      while (run > 0 && ::waitpid(run, &status, 0) < 0 && errno == EINTR) {
      }
      json report = KeyringAfterTheRun(keyring, key);
      report["code"] = run > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      testing_support::WriteLine(out, report.dump());
      return 0;
    });
    std::string out;
    EXPECT_TRUE(roots_caller->ReadToEnd(&out, nullptr, 100000));
    ASSERT_EQ(roots_caller->Wait(30000), 0) << out;
    const size_t last_line = out.rfind('\n', out.size() - 2) + 1;
    const json report = json::parse(out.substr(last_line), nullptr, /*allow_exceptions=*/false);
    const std::string said = out.substr(0, last_line);
    ASSERT_TRUE(report.is_object()) << out;
    EXPECT_EQ(report["code"], 5) << said << ReadInstallerLog();
    EXPECT_EQ(CountOf(said, "\n"), 1u) << said;
    EXPECT_THAT(said, HasSubstr("TessaroInstaller: cannot become uid 65534 (nobody): " + c.why +
                                ", so root's could stay with the run; run TessaroInstaller as uid 65534 (nobody), "
                                "not as root"));
    EXPECT_FALSE(std::filesystem::exists(root_.dir() / "programs.jsonl")) << "the account's Setup.exe ran";
    EXPECT_EQ(report["value"], "root's secret");
    EXPECT_THAT(report["held"].get<std::vector<std::string>>(),
                testing::ElementsAre(testing::AllOf(testing::StartsWith("user;0;0;"),
                                                    testing::EndsWith(std::string(";") + kRootsKey))));
  }
}

// Root's caller runs with an empty /proc: the line says why the program's file cannot be opened,
// whatever ran after the open that failed.
TEST_F(AccountsRunStartsAsALogin, WithAnEmptyProcTheLineSaysWhyTheProgramsFileCannotBeOpened) {
  other_account::HandOver(root_.dir(), kUser);
  auto caller = StartAsRootsCaller(StandinAsATool(), {}, [] { return ShowProc(Proc::kEmpty, {}); });
  std::string said;
  EXPECT_TRUE(caller->ReadToEnd(&said, nullptr, 30000));
  EXPECT_EQ(caller->Wait(30000), 5) << said;
  // A sanitized build's runtime warns of its own where it finds no /proc: its lines are not the program's.
  std::string out;
  for (size_t at = 0; at < said.size();) {
    const size_t end = std::min(said.find('\n', at), said.size() - 1) + 1;
    if (said.compare(at, 2, "==") != 0) out += said.substr(at, end - at);
    at = end;
  }
  EXPECT_EQ(CountOf(out, "\n"), 1u) << said;
  EXPECT_THAT(
      out, HasSubstr("tessaro-program-standin: cannot open the program's file: " + std::string(std::strerror(ENOENT))));
  EXPECT_FALSE(std::filesystem::exists(root_.dir() / "programs.jsonl")) << "the account's program ran";
}

// Root's caller runs under a first process whose limits are lower than its own (a container's, in
// a process namespace of its own): the run gets no more than that first process has.
TEST_F(AccountsRunStartsAsALogin, TheRunsLimitsAreNoHigherThanTheFirstProcesss) {
  other_account::HandOver(root_.dir(), kUser);
  constexpr rlim_t kFirstsFiles = 512;
  const std::vector<std::string> argv = StandinAsATool();
  auto caller = ChildProcess::Fork([&](int out) {
    if (::dup2(out, STDOUT_FILENO) < 0 || ::dup2(out, STDERR_FILENO) < 0 || ::unshare(CLONE_NEWPID) != 0) return 126;
    const pid_t first = ::fork();
    if (first != 0) {
      int status = 0;
      return first > 0 && ::waitpid(first, &status, 0) == first && WIFEXITED(status) ? WEXITSTATUS(status) : 125;
    }
    int go[2];
    if (::pipe(go) != 0) ::_exit(125);
    const pid_t roots_caller = ::fork();
    if (roots_caller == 0) {
      char byte;
      if (::read(go[0], &byte, 1) != 1) ::_exit(125);
      Exec(argv);
    }
    const rlimit lower{kFirstsFiles, kFirstsFiles};
    if (roots_caller < 0 || ::setrlimit(RLIMIT_NOFILE, &lower) != 0 || ::write(go[1], "g", 1) != 1) ::_exit(125);
    int status = 0;
    while (::waitpid(roots_caller, &status, 0) < 0) {
    }
    ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 125);
  });
  std::string out;
  EXPECT_TRUE(caller->ReadToEnd(&out, nullptr, 30000));
  EXPECT_EQ(caller->Wait(30000), 0) << out;
  const std::vector<json> runs = ToolRuns();
  ASSERT_EQ(runs.size(), 1u) << out;
  const json& files = runs[0]["process"]["limits"]["nofile"];
  EXPECT_LE(files[0].get<uint64_t>(), kFirstsFiles) << files;
  EXPECT_LE(files[1].get<uint64_t>(), kFirstsFiles) << files;
}

}  // namespace
}  // namespace account_process_state_test
}  // namespace boot
