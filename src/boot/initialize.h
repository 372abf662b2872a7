// The installer's boot and shutdown steps and the small start-up tasks beside them.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "base/global_mutex.h"
#include "src/config/global_config.h"

namespace boot {

// The running image, as the entry function receives it; this platform has no image handle, so null.
using ModuleInstance = const void*;

// The exit code of a windowed run where no window can be shown (the Windows error of a device that
// cannot be opened).
inline constexpr int32_t kExitNoWindow = 110;

// How the boot step ended.
enum class Boot {
  kRun,
  // The installer must not run: another installer holds the instance mark while the app store is
  // absent (the exit code stays 0), or the mark cannot be made (the exit code of the global
  // configuration is then the Windows error). Shutdown follows.
  kRefused,
  // A windowed run where no window can be shown: it said so on standard error and in the log, and
  // ended once its install mode was known, before it recorded anything (the install-source query
  // leaves only the machine's identity); the log is closed, and there is nothing to shut down. The
  // exit code is kExitNoWindow.
  kNoWindow,
};

Boot Initialize(ModuleInstance instance);
// Shutdown step; runs once on every path out of the entry function after kRun or kRefused. False
// when a worker (the env-status report, a diagnosis) outlived its wait and still uses the process's
// objects: the process then ends without destroying them.
[[nodiscard]] bool Uninitialize();

// The run shows windows: an install mode other than silent, or a half-installed store, which only
// the window repairs.
bool RunsWindowed(const config::GConfig& config);

// The machine sequence id as "svid" under the product's Env key, HKLM then HKCU.
void SaveSvid(const std::string& svid);
// "env_status" with the machine's virtualization facts, sent as `source`.
void ReportEnvStatus(const std::string& source);
void EnvStatusReportThread();
// Starts EnvStatusReportThread detached.
void StartEnvStatusReport();
// Waits at most `limit` for a started env-status report to be sent; true when it was (or none runs).
bool WaitForEnvStatusReport(std::chrono::milliseconds limit);

// Deletes the product temporary folder's "install-resources" with all its content.
void RemoveInstallerTempDir();

// The single-instance mark: kHeld when another installer already holds it; kNotMade, with the
// Windows error in *error, when it can be neither found nor made.
base::MarkState SetInstallerInstanceMark(uint64_t channel_id, int install_action, bool elevated,
                                         uint32_t* error = nullptr);
// Gives up the mark this process took; true when one was held.
bool ClearInstallerInstanceMark(uint64_t channel_id, int install_action, bool elevated);

}  // namespace boot
