// A cgroup of one's own whose processes have room for a given number of tasks (the pids
// controller, of cgroup v1 or v2): what a program does where it finds no room for a process or a
// thread is tested without bounding the host's.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace testing_support {

class PidsCgroup {
 public:
  // A new cgroup, below this process's own in the pids hierarchy (cgroup v1) or below one that
  // gives its children the pids controller (cgroup v2), with room for `tasks` tasks; nullptr, with
  // the reason in `why`, where the system has no such place or refuses to make one there.
  static std::unique_ptr<PidsCgroup> Make(int tasks, std::string* why);
  // Kills what is still in it, waits for that to go, and removes it.
  ~PidsCgroup();
  PidsCgroup(const PidsCgroup&) = delete;
  PidsCgroup& operator=(const PidsCgroup&) = delete;

  // For a forked child before it runs the program under test: moves the calling process into the
  // cgroup (neither allocates nor throws). False, with errno, where the kernel refuses.
  bool Enter() const;
  // The processes in it now.
  std::vector<pid_t> Processes() const;

 private:
  explicit PidsCgroup(std::filesystem::path dir);
  const std::filesystem::path dir_;
  const std::string procs_;  // its cgroup.procs
};

}  // namespace testing_support
