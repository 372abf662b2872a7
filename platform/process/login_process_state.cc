/*
 * Strips from a child forked by root the scheduling, nice, I/O, OOM, limit, umask and securebit
 * state it inherited, then checks that no capability or securebit is left. The parent calls
 * LeaveNoDeadlineToChildren before its fork; the child calls TakeLoginProcessState while it still
 * has root's rights, and DropRootsCapabilities once its ids are the account's. Each step reads the
 * current value first and writes only where it has to lower it; a failure becomes a Result with a
 * Windows error mapped from errno and the step's name.
 */
#include "platform/process/login_process_state.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <linux/ioprio.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/core/unique_fd.h"
#include "platform/core/win_error.h"

namespace platform {
namespace {

// The kernel's scheduling attributes, as sched_getattr(2) and sched_setattr(2) take them.
struct SchedulingAttributes {
  // Field order and widths follow the kernel's struct sched_attr, which the kernel reads by
  // offset; only size, policy and flags are looked at or changed here.
  uint32_t size;
  uint32_t policy;
  uint64_t flags;
  int32_t nice;
  uint32_t priority;
  uint64_t runtime;
  uint64_t deadline;
  uint64_t period;
};
constexpr uint32_t kSchedDeadline = 6;
constexpr uint64_t kResetOnFork = 0x01;

// Called straight after the call that failed: errno is taken before anything else can change it.
Result<> Failed(const char* what) {
  const int err = errno;
  return Result<>::Failure(WinErrorFromErrno(err), std::string(what) + ": " + std::strerror(err));
}

// As Failed, with the resource number and, for pid 1, whose limit it was, put in the message:
// "read limit 3 of the system's first process: ...".
Result<> LimitFailed(const char* what, int resource, const char* whose = "") {
  const int err = errno;
  return Result<>::Failure(WinErrorFromErrno(err),
                           std::string(what) + " " + std::to_string(resource) + whose + ": " + std::strerror(err));
}

bool Realtime(int policy) { return policy == SCHED_FIFO || policy == SCHED_RR || policy == int(kSchedDeadline); }

Result<> NoRealtimeScheduling() {
  const int policy = ::sched_getscheduler(0);
  if (policy < 0) return Failed("read the scheduling policy");
  // sched_getscheduler may report the reset-on-fork bit ORed into the policy, so it is masked off
  // before the compare.
  if (!Realtime(policy & ~SCHED_RESET_ON_FORK)) return {};
  const sched_param normal{0};
  if (::sched_setscheduler(0, SCHED_OTHER, &normal) != 0) return Failed("leave the realtime scheduling policy");
  return {};
}

Result<> NiceNotBelowZero() {
  // -1 is also a valid nice value, so only an errno set by the call marks a failure.
  errno = 0;
  const int nice = ::getpriority(PRIO_PROCESS, 0);
  if (nice == -1 && errno != 0) return Failed("read the nice value");
  if (nice < 0 && ::setpriority(PRIO_PROCESS, 0, 0) != 0) return Failed("set the nice value to 0");
  return {};
}

Result<> NoRealtimeIoClass() {
  const long priority = ::syscall(SYS_ioprio_get, IOPRIO_WHO_PROCESS, 0);
  if (priority < 0) return Failed("read the I/O priority");
  if (IOPRIO_PRIO_CLASS(priority) != IOPRIO_CLASS_RT) return {};
  // The class that follows the nice value, as every process starts with.
  if (::syscall(SYS_ioprio_set, IOPRIO_WHO_PROCESS, 0, IOPRIO_PRIO_VALUE(IOPRIO_CLASS_NONE, 0)) != 0) {
    return Failed("leave the realtime I/O class");
  }
  return {};
}

// Written with root's rights, 0 is also the lowest the account may set again.
Result<> OomAdjustmentNotBelowZero() {
  const UniqueFd file(::open("/proc/self/oom_score_adj", O_RDWR | O_CLOEXEC));
  if (!file.valid()) return Failed("open /proc/self/oom_score_adj");
  char text[16] = {};
  // At most 15 bytes are read, so the text stays NUL-terminated for atoi; "-500\n" gives -500, so
  // "0" is written over it at offset 0.
  const ssize_t got = ::read(file.get(), text, sizeof text - 1);
  if (got < 0) return Failed("read /proc/self/oom_score_adj");
  if (got == 0) return Result<>::Failure(kErrorInvalidData, "read /proc/self/oom_score_adj: it is empty");
  if (std::atoi(text) >= 0) return {};
  if (::pwrite(file.get(), "0", 1, 0) != 1) return Failed("set the OOM adjustment to 0");
  return {};
}

// A login starts with the limits the system's services start with, not with whatever root's caller
// raised (a realtime priority, a lower nice value above all).
Result<> LimitsNoHigherThanTheFirstProcess() {
  for (int resource = 0; resource < RLIM_NLIMITS; ++resource) {
    const auto which = static_cast<__rlimit_resource>(resource);
    rlimit own{};
    rlimit first{};
    if (::getrlimit(which, &own) != 0) return LimitFailed("read limit", resource);
    if (::prlimit(1, which, nullptr, &first) != 0) {
      return LimitFailed("read limit", resource, " of the system's first process");
    }
    // Each bound is the lower of this process's and pid 1's; RLIM_INFINITY is the largest value,
    // so it never wins over a finite one. The soft bound is then clamped: own 4096/4096 with pid
    // 1's 8192/2048 gives 4096/2048, which setrlimit would refuse, so it becomes 2048/2048.
    // setrlimit runs only where a bound changed.
    rlimit login{std::min(own.rlim_cur, first.rlim_cur), std::min(own.rlim_max, first.rlim_max)};
    login.rlim_cur = std::min(login.rlim_cur, login.rlim_max);
    if ((login.rlim_cur != own.rlim_cur || login.rlim_max != own.rlim_max) && ::setrlimit(which, &login) != 0) {
      return LimitFailed("lower limit", resource);
    }
  }
  return {};
}

// Where root may; whatever is left is checked once the ids have changed.
void ClearSecurebits() {
  // A failure is ignored here; DropRootsCapabilities fails later if any bit is still set.
  if (::prctl(PR_GET_SECUREBITS) > 0) (void)::prctl(PR_SET_SECUREBITS, 0);
}

bool AnyAmbient() {
  // Capability numbers are probed upward until prctl rejects one, so no count of the kernel's
  // capabilities is needed.
  for (int capability = 0;; ++capability) {
    const int set = ::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_IS_SET, capability, 0, 0);
    if (set < 0) return false;  // past the last capability, or a kernel without ambient ones
    if (set == 1) return true;
  }
}

}  // namespace

Result<> LeaveNoDeadlineToChildren() {
  SchedulingAttributes attributes{};
  if (::syscall(SYS_sched_getattr, 0, &attributes, sizeof attributes, 0) != 0) {
    return errno == ENOSYS ? Result<>() : Failed("read the scheduling attributes");
  }
  if (attributes.policy != kSchedDeadline || (attributes.flags & kResetOnFork) != 0) return {};
  // size tells sched_setattr how much of the struct it is given; with reset-on-fork set, a forked
  // child starts under the normal policy.
  attributes.size = sizeof attributes;
  attributes.flags |= kResetOnFork;
  if (::syscall(SYS_sched_setattr, 0, &attributes, 0) != 0) return Failed("keep the deadline policy from the run");
  return {};
}

Result<> TakeLoginProcessState() {
  ::umask(::umask(0) | 022);
  // The steps stop at the first failure, so later steps are not taken; ClearSecurebits comes last
  // and cannot fail.
  RETURN_IF_FAILED(NoRealtimeScheduling());
  RETURN_IF_FAILED(NiceNotBelowZero());
  RETURN_IF_FAILED(NoRealtimeIoClass());
  RETURN_IF_FAILED(OomAdjustmentNotBelowZero());
  RETURN_IF_FAILED(LimitsNoHigherThanTheFirstProcess());
  ClearSecurebits();
  return {};
}

Result<> DropRootsCapabilities() {
  (void)::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct none[_LINUX_CAPABILITY_U32S_3] = {};
  // All three sets are written empty, then read back, since only the read shows whether the kernel
  // kept any bit; AnyAmbient likewise checks the unchecked ambient clear.
  if (::syscall(SYS_capset, &header, none) != 0) return Failed("drop root's capabilities");
  __user_cap_data_struct left[_LINUX_CAPABILITY_U32S_3] = {};
  if (::syscall(SYS_capget, &header, left) != 0) return Failed("read the capabilities left");
  for (const auto& word : left) {
    if (word.effective != 0 || word.permitted != 0 || word.inheritable != 0) {
      return Result<>::Failure(kErrorAccessDenied, "root's capabilities stay");
    }
  }
  if (AnyAmbient()) return Result<>::Failure(kErrorAccessDenied, "root's ambient capabilities stay");
  // A failed read (-1) is not 0 either, so it fails as remaining bits do.
  const int securebits = ::prctl(PR_GET_SECUREBITS);
  if (securebits != 0) {
    return Result<>::Failure(kErrorAccessDenied,
                             "root's securebits " + std::to_string(securebits) + " stay and cannot be cleared");
  }
  return {};
}

}  // namespace platform
