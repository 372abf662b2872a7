// Processes of the machine: a snapshot by executable name, handles that wait and give exit codes and
// CPU times, and programs started from a Windows command line. Programs are executables found by
// their Windows path in the machine root; their argv is the command line split by the Windows rules.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/objects/wait_result.h"
#include "platform/core/wide_text.h"

namespace platform {

// 100-nanosecond units. creation is a file time (since 1601); kernel and user are summed over the
// process's threads.
struct ProcessTimes {
  uint64_t creation = 0;
  uint64_t kernel = 0;
  uint64_t user = 0;
};

// Summed over every processor; kernel includes idle, as Windows counts it.
struct SystemTimes {
  uint64_t idle = 0;
  uint64_t kernel = 0;
  uint64_t user = 0;
};

namespace detail {
struct ProcessState;
}

// A process handle. Closing it neither ends the process nor leaves a zombie behind: a child that
// still runs is reaped when it ends.
class ProcessHandle {
 public:
  ProcessHandle() = default;
  explicit ProcessHandle(std::shared_ptr<detail::ProcessState> state);
  ~ProcessHandle();
  ProcessHandle(ProcessHandle&&) noexcept;
  ProcessHandle& operator=(ProcessHandle&&) noexcept;
  ProcessHandle(const ProcessHandle&) = delete;
  ProcessHandle& operator=(const ProcessHandle&) = delete;

  bool valid() const { return state_ != nullptr; }
  uint32_t pid() const;
  // kWaitObject0 once the process has ended, kWaitTimedOut, or kWaitFailed. kInfinite waits
  // without limit.
  uint32_t Wait(uint32_t timeout_ms);
  // kStillActive (259) while the process runs. The code of a process that this process did not
  // start cannot be had once it has ended: none.
  std::optional<uint32_t> ExitCode();
  std::optional<ProcessTimes> Times() const;
  void Close();

 private:
  std::shared_ptr<detail::ProcessState> state_;
};

struct ProcessEntry {
  uint32_t pid = 0;
  WString exe_name;  // the executable's file name, as the file system spells it
};

// The processes of this machine in ascending id order, only those whose executable is `exe_name`
// (compared without regard to case) when one is given; none when the process table cannot be read.
// A machine's processes are those that run in its machine root: their environment names the same
// TESSARO_SYSROOT, or, for the default root, none (also when their environment cannot be read).
std::optional<std::vector<ProcessEntry>> SnapshotProcesses(WStringView exe_name = {});

// Opens a running process. Errors: 87 for no such process, 5 for another user's process when this
// one is not root.
struct OpenProcessResult {
  ProcessHandle process;
  uint32_t error = 0;
};
OpenProcessResult OpenProcess(uint32_t pid);

struct SpawnRequest {
  WString application;     // Windows path of the program
  WString command_line;    // argv[0] and the arguments; empty gives argv = {application}
  WString working_folder;  // Windows path; empty keeps the caller's
  bool not_elevated = false;
};
// Errors: 2 (no such program), 3 (no such folder), 5 (not runnable), 193 (not an executable),
// 267 (the working folder is not a folder).
struct SpawnResult {
  ProcessHandle process;
  uint32_t error = 0;
};
SpawnResult SpawnProcess(const SpawnRequest& request);

std::optional<SystemTimes> GetSystemTimes();

}  // namespace platform
