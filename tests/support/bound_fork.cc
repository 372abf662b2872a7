#include "tests/support/bound_fork.h"

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <optional>
#include <thread>

#include "platform/core/fork_generation.h"
#include "platform/core/no_destructor.h"

namespace testing_support {
namespace {

// Forks for callers on threads that may end before the process does (see ForkBoundToThisProcess).
class ForkingThread {
 public:
  // Runs `fork`, which forks and gives the child's id, on the forking thread.
  pid_t Run(const std::function<pid_t()>& fork);

 private:
  struct Job {
    const std::function<pid_t()>* fork;
    pid_t pid = -1;
    bool done = false;
  };
  void Serve();

  platform::ForkSafeMutex mutex_;
  std::condition_variable_any changed_;
  std::optional<uint64_t> generation_;  // under mutex_: the fork generation whose thread serves
  std::deque<Job*> jobs_;               // under mutex_
};

pid_t ForkingThread::Run(const std::function<pid_t()>& fork) {
  Job job{&fork};
  std::unique_lock lock(mutex_);
  const uint64_t generation = platform::ForkGeneration();
  if (generation_ != generation) {
    // A forked child has none of its parent's threads: it starts a forking thread of its own.
    jobs_.clear();
    std::thread([this] { Serve(); }).detach();
    generation_ = generation;
  }
  jobs_.push_back(&job);
  changed_.notify_all();
  changed_.wait(lock, [&job] { return job.done; });
  return job.pid;
}

void ForkingThread::Serve() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return !jobs_.empty(); });
    Job* job = jobs_.front();
    jobs_.pop_front();
    lock.unlock();  // the fork takes every fork-safe mutex, this one included
    const pid_t pid = (*job->fork)();
    lock.lock();
    job->pid = pid;
    job->done = true;
    changed_.notify_all();
  }
}

}  // namespace

// The parent-death signal follows the thread that forked, not the process: a child forked on a
// thread that ends early would die with it. So the fork runs on the main thread, which ends only
// with the process, or on a forking thread that lives as long as the process.
pid_t ForkBoundToThisProcess(const std::function<void()>& in_child) {
  const pid_t parent = ::getpid();
  const std::function<pid_t()> fork = [&] {
    const pid_t pid = ::fork();
    if (pid == 0) {
      // A parent that went before the signal was asked for would never send it.
      if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) ::_exit(127);
      in_child();
      ::_exit(127);
    }
    return pid;
  };
  if (::gettid() == parent) return fork();
  static platform::NoDestructor<ForkingThread> forking_thread;  // its thread never ends
  return forking_thread->Run(fork);
}

}  // namespace testing_support
