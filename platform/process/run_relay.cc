#include "platform/process/run_relay.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <thread>

#include "platform/core/write_all.h"
#include "platform/process/end_by_signal.h"

namespace platform {
namespace {

// What an output may have waiting before its pipe is read no further: the run then waits on its
// pipe, as it would on a slow reader of its own.
constexpr size_t kOutletRoom = 64 * 1024;
constexpr size_t kChunk = 16 * 1024;

// One of root's outputs, written by a thread of its own: a reader that takes its time holds that
// thread alone.
class Outlet {
 public:
  Outlet(int to, int wake) : to_(to), wake_(wake) {}
  Outlet(const Outlet&) = delete;
  Outlet& operator=(const Outlet&) = delete;

  // Starts its thread: 0, or the error where there is no room for one (a pids cgroup at its
  // limit), which the relay reports rather than ending on an exception.
  int Start() {
    pthread_t writer;
    const int error = ::pthread_create(
        &writer, nullptr,
        [](void* outlet) -> void* {
          static_cast<Outlet*>(outlet)->Write();
          return nullptr;
        },
        this);
    if (error == 0) ::pthread_detach(writer);
    return error;
  }

  bool HasRoom() {
    std::lock_guard<std::mutex> lock(mu_);
    return !closed_ && queued_ < kOutletRoom;
  }
  bool Closed() {
    std::lock_guard<std::mutex> lock(mu_);
    return closed_;
  }
  bool Drained() {
    std::lock_guard<std::mutex> lock(mu_);
    return closed_ || queued_ == 0;
  }
  // False where there is no memory for the bytes: the relay fails rather than ending on an exception.
  bool Put(std::string_view bytes) {
    std::lock_guard<std::mutex> lock(mu_);
    if (closed_) return true;
    try {
      pending_.append(bytes);
    } catch (const std::bad_alloc&) {
      return false;
    }
    queued_ += bytes.size();
    more_.notify_one();
    return true;
  }
  void Close() {
    std::lock_guard<std::mutex> lock(mu_);
    closed_ = true;
    more_.notify_one();
  }
  int to() const { return to_; }

 private:
  void Write() {
    for (;;) {
      std::string chunk;
      {
        std::unique_lock<std::mutex> lock(mu_);
        more_.wait(lock, [this] { return closed_ || !pending_.empty(); });
        if (closed_) return;
        chunk.swap(pending_);
      }
      const bool written = WriteAll(to_, chunk);
      {
        std::lock_guard<std::mutex> lock(mu_);
        queued_ -= chunk.size();
        closed_ = closed_ || !written;
      }
      const uint64_t one = 1;
      (void)::write(wake_, &one, sizeof one);
    }
  }

  const int to_;
  const int wake_;
  std::mutex mu_;
  std::condition_variable more_;
  std::string pending_;
  size_t queued_ = 0;  // waiting, and being written
  bool closed_ = false;
};

// One of the run's outputs and where it goes.
struct Stream {
  UniqueFd from;
  Outlet* to;

  // Moves at most `most` bytes of what is there; the pipe closes once the run's side has. False
  // where the outlet had no memory for them.
  bool Take(size_t most) {
    char buffer[kChunk];
    while (most > 0) {
      const ssize_t got = ::read(from.get(), buffer, std::min(most, sizeof buffer));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0 && errno == EAGAIN) return true;
      if (got <= 0) {
        from = UniqueFd();
        return true;
      }
      if (!to->Put(std::string_view(buffer, static_cast<size_t>(got)))) return false;
      most -= static_cast<size_t>(got);
    }
    return true;
  }
};

// Ends this process as the run ended, by the wait status its reaping gave.
[[noreturn]] void EndAs(int status) {
  if (WIFSIGNALED(status)) EndBySignal(WTERMSIG(status));
  std::_Exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
}

// How long a killed run has to be reaped: one that its tracer holds never is.
constexpr auto kReapGrace = std::chrono::seconds(1);

// What a wait for the run's end found: its wait status once it was reaped; else the wait's own
// error, or none where the run was not to be reaped within the grace (its end not there yet).
struct Reaping {
  bool reaped = false;
  int status = 0;
  int error = 0;
};

// Only ever after the run was killed, or once it could be reaped: the wait is short, and the relay
// is ending anyway.
Reaping ReapWithin(pid_t run, std::chrono::steady_clock::duration grace) {
  const auto until = std::chrono::steady_clock::now() + grace;
  for (;;) {
    int status = 0;
    const pid_t reaped = ::waitpid(run, &status, WNOHANG);
    if (reaped == run) return {true, status, 0};
    if (reaped < 0 && errno != EINTR) return {false, 0, errno};
    if (std::chrono::steady_clock::now() >= until) return {};
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

class Relay {
 public:
  Relay(std::string_view program, pid_t run, std::string_view account)
      : program_(program), run_(run), account_(account) {}

  [[noreturn]] void Run(UniqueFd out, UniqueFd err) {
    // What root's caller ignores, the run ignores too (its dispositions are kept): passed on, it
    // would end the run only at the bound, where a direct run goes on (nohup).
    sigemptyset(&ignored_);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP}) {
      struct sigaction action {};
      if (::sigaction(signal, nullptr, &action) == 0 && action.sa_handler == SIG_IGN) sigaddset(&ignored_, signal);
    }
    const sigset_t taken = RelaySignals();
    signals_ = UniqueFd(::signalfd(-1, &taken, SFD_CLOEXEC | SFD_NONBLOCK));
    if (!signals_.valid()) Abandon(errno);
    wake_ = UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake_.valid()) Abandon(errno);
    Outlet standard_output(STDOUT_FILENO, wake_.get());
    Outlet standard_error(STDERR_FILENO, wake_.get());
    for (Outlet* outlet : {&standard_output, &standard_error}) {
      if (const int error = outlet->Start(); error != 0) Abandon(error);
    }
    streams_[0] = {std::move(out), &standard_output};
    streams_[1] = {std::move(err), &standard_error};
    for (Stream& stream : streams_) {
      if (stream.from.valid()) ::fcntl(stream.from.get(), F_SETFL, O_NONBLOCK);
    }

    while (!Turn()) {
    }
    // Whatever writers the account keeps on the pipes, only what the run left in them is taken.
    for (Stream& stream : streams_) {
      int held = 0;
      if (stream.from.valid() && ::ioctl(stream.from.get(), FIONREAD, &held) == 0 &&
          !stream.Take(static_cast<size_t>(held))) {
        Abandon(ENOMEM);
      }
      stream.from = UniqueFd();
    }
    const auto handed_on = [&] { return standard_output.Drained() && standard_error.Drained(); };
    while (!told_to_end_ && !handed_on()) WaitForOutlets();
    const Reaping end = ReapWithin(run_, std::chrono::seconds(0));
    // A direct run would still be in its write when the signal came, and end by it.
    if (end.reaped && WIFEXITED(end.status) && !handed_on()) EndBySignal(end_by_signal_);
    if (end.reaped) EndAs(end.status);
    if (end.error != 0) Fail(std::strerror(end.error), "its end cannot be read");
    // Its end was seen, yet there is none to take: whatever holds it, the run ends here.
    Abandon("it had not ended yet");
  }

 private:
  // One turn: what the pipes have, whether root's outputs are still there, and the signals. True
  // once the run can be reaped.
  bool Turn() {
    pollfd fds[6] = {};
    for (int i = 0; i < 2; ++i) {
      const Stream& stream = streams_[i];
      const bool open = stream.from.valid() && !stream.to->Closed();
      fds[i] = {open && stream.to->HasRoom() ? stream.from.get() : -1, POLLIN, 0};
      // Asked for nothing, an output says only that it has gone (its reader closed it).
      fds[2 + i] = {open ? stream.to->to() : -1, 0, 0};
    }
    fds[4] = {signals_.get(), POLLIN, 0};
    fds[5] = {wake_.get(), POLLIN, 0};
    if (::poll(fds, 6, MillisecondsLeft()) < 0 && errno != EINTR) Abandon(errno);
    if (TimeIsUp()) KillAndEnd();
    uint64_t woken = 0;
    (void)::read(wake_.get(), &woken, sizeof woken);
    for (int i = 0; i < 2; ++i) {
      Stream& stream = streams_[i];
      if (!stream.from.valid()) continue;
      if ((fds[2 + i].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) stream.to->Close();
      if (stream.to->Closed()) {
        stream.from = UniqueFd();  // the run meets a closed output, as it would without root
      } else if (fds[i].revents != 0 && !stream.Take(kChunk)) {
        Abandon(ENOMEM);
      }
    }
    PassSignals();
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(run_), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != 0;
  }

  // After the run's end: until an output has taken more, or a signal came. The run is not reaped
  // yet, so what is passed on still goes to it, and to nobody else.
  void WaitForOutlets() {
    pollfd fds[2] = {{signals_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) {
      Fail(std::strerror(errno), "not all it wrote was handed on");
    }
    uint64_t woken = 0;
    (void)::read(wake_.get(), &woken, sizeof woken);
    PassSignals();
  }

  void PassSignals() {
    signalfd_siginfo info{};
    while (::read(signals_.get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
      const int signal = static_cast<int>(info.ssi_signo);
      // SIGCHLD only wakes the turn that looks at the run's end.
      if (signal == SIGCHLD || sigismember(&ignored_, signal)) continue;
      if (signal == SIGTSTP) {
        ::kill(run_, SIGSTOP);  // SIGTSTP itself is lost on a run in a session of its own
        StopHere();
      } else if (signal != SIGCONT) {
        ::kill(run_, signal);
        if (!told_to_end_) {
          end_by_ = std::chrono::steady_clock::now() + std::chrono::seconds(kRunEndSeconds);
          end_by_signal_ = signal;
        }
        told_to_end_ = true;
      }
      ::kill(run_, SIGCONT);
    }
  }

  // How long a turn may wait: for good, until the run was told to end.
  int MillisecondsLeft() const {
    if (!told_to_end_) return -1;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(end_by_ - std::chrono::steady_clock::now());
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
  }
  bool TimeIsUp() const { return told_to_end_ && std::chrono::steady_clock::now() >= end_by_; }

  // The run had its time to end and did not: it is killed, and this process ends as it does,
  // whether or not its end can be reaped.
  [[noreturn]] void KillAndEnd() {
    ::kill(run_, SIGKILL);
    const Reaping end = ReapWithin(run_, kReapGrace);
    if (end.reaped) EndAs(end.status);
    EndBySignal(SIGKILL);
  }

  // Stops this process as SIGTSTP would have, until it is continued.
  static void StopHere() {
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTSTP);
    ::kill(::getpid(), SIGTSTP);
    ::sigprocmask(SIG_UNBLOCK, &stop, nullptr);
    ::sigprocmask(SIG_BLOCK, &stop, nullptr);
  }

  [[noreturn]] void Abandon(int err) { Abandon(std::strerror(err)); }
  [[noreturn]] void Abandon(const char* why) {
    ::kill(run_, SIGKILL);
    ReapWithin(run_, kReapGrace);
    Fail(why, "it was ended");
  }

  [[noreturn]] void Fail(const char* why, const char* what) {
    std::fprintf(stderr, "%.*s: the run as %.*s cannot be relayed (%s), so %s\n", static_cast<int>(program_.size()),
                 program_.data(), static_cast<int>(account_.size()), account_.data(), why, what);
    std::_Exit(1);
  }

  const std::string_view program_;
  const pid_t run_;
  const std::string_view account_;
  sigset_t ignored_;
  UniqueFd signals_;
  UniqueFd wake_;
  Stream streams_[2];
  // A signal that ends a process was passed on (the first, `end_by_signal_`): what the run wrote is
  // not waited for at its end, as the run itself would not have waited to write it, and the run has
  // until `end_by_` to end.
  bool told_to_end_ = false;
  int end_by_signal_ = 0;
  std::chrono::steady_clock::time_point end_by_;
};

}  // namespace

bool OutputClosed(int fd) {
  pollfd output{fd, 0, 0};
  return ::poll(&output, 1, 0) > 0 && (output.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0;
}

sigset_t RelaySignals() {
  sigset_t taken;
  sigemptyset(&taken);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGCONT, SIGCHLD}) sigaddset(&taken, signal);
  return taken;
}

[[noreturn]] void RelayRun(std::string_view program, pid_t run, UniqueFd out, UniqueFd err, std::string_view account) {
  // However the run ends, root's part leaves no core of root's behind.
  const rlimit no_core{0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);
  ::prctl(PR_SET_DUMPABLE, 0);
  std::signal(SIGPIPE, SIG_IGN);
  Relay(program, run, account).Run(std::move(out), std::move(err));
}

}  // namespace platform
