/*
 * Four launchers wrap the platform's shell open or process spawn, and RegisterComServer spawns the
 * system registrar. Each returns 0 or a Windows error code, and each launcher rejects an empty
 * file or program name as file-not-found before calling the platform. The calls that wait share
 * WaitAndReadExitCode. It waits up to the limit, takes the exit code or platform::kStillActive
 * when no code can be read, and closes the handle. ShellExecuteAndWait only asks the shell for a
 * process when the caller wants to wait.
 */
#include "base/program_runner.h"

#include "platform/process/process.h"
#include "platform/process/shell_execute.h"
#include "platform/core/win_error.h"

namespace base {

using platform::WString;
using platform::WStringView;

namespace {

constexpr uint32_t kShortWaitMs = 5000;

uint32_t WaitAndReadExitCode(platform::ProcessHandle& process, uint32_t timeout_ms) {
  process.Wait(timeout_ms);
  // A process still running at the time-out has no exit code yet, so it reports kStillActive
  // rather than failing.
  uint32_t code = process.ExitCode().value_or(platform::kStillActive);
  process.Close();
  return code;
}

}  // namespace

uint32_t ShellExecuteAndWait(WStringView file, WStringView parameters, uint32_t& exit_code, bool wait,
                             WStringView folder, bool show, uint32_t timeout_ms) {
  if (file.empty()) return platform::kErrorFileNotFound;
  // A process handle is requested only when wait is set, so exit_code stays untouched without a
  // wait or when the shell hands back no process.
  platform::ShellOpenResult opened =
      platform::ShellOpen({WString(file), WString(parameters), WString(folder), show, /*want_process=*/wait});
  if (opened.error != 0) return opened.error;
  if (opened.process.valid()) exit_code = WaitAndReadExitCode(opened.process, timeout_ms);
  return 0;
}

uint32_t ShellOpenNotElevated(WStringView file, WStringView parameters, WStringView folder) {
  if (file.empty()) return platform::kErrorFileNotFound;
  platform::ShellOpenRequest request{WString(file), WString(parameters), WString(folder)};
  request.not_elevated = true;
  return platform::ShellOpen(request).error;
}

uint32_t ShellOpenAndWait(WStringView file, WStringView parameters, WStringView folder) {
  if (file.empty()) return platform::kErrorFileNotFound;
  platform::ShellOpenResult opened =
      platform::ShellOpen({WString(file), WString(parameters), WString(folder), /*show=*/true, /*want_process=*/true});
  if (opened.error != 0) return opened.error;
  // Without a process handle there is nothing to wait for, so this reports 0, the same as a run
  // that exited with 0.
  if (!opened.process.valid()) return 0;
  return WaitAndReadExitCode(opened.process, kShortWaitMs);
}

uint32_t RunDeElevated(WStringView program, WStringView arguments, uint32_t* exit_code) {
  if (program.empty()) return platform::kErrorFileNotFound;
  // The program is quoted as the first token so a path with spaces stays one argument. The
  // arguments are appended exactly as given.
  WString command_line = u"\"" + WString(program) + u"\" " + WString(arguments);
  platform::SpawnResult started = platform::SpawnProcess({WString(program), command_line, u"", /*not_elevated=*/true});
  // A program that is not there, folder and all, is "file not found".
  if (started.error == platform::kErrorPathNotFound) return platform::kErrorFileNotFound;
  if (started.error != 0) return started.error;
  uint32_t code = WaitAndReadExitCode(started.process, kShortWaitMs);
  // exit_code is optional; with nullptr the code is read and discarded.
  if (exit_code) *exit_code = code;
  return 0;
}

uint32_t RegisterComServer(WStringView library_path) {
  WString command_line = u"regsvr32 /s \"" + WString(library_path) + u"\"";
  // The registrar is started from its fixed full path and keeps the caller's elevation, unlike
  // RunDeElevated.
  platform::SpawnResult started = platform::SpawnProcess({kRegistrarPath, command_line, u"", /*not_elevated=*/false});
  // All ones marks a spawn failure, kept apart from the exit codes the registrar itself returns.
  if (started.error != 0) return 0xFFFFFFFF;
  return WaitAndReadExitCode(started.process, kRegistrarTimeoutMs);
}

}  // namespace base
