// What an install task and its host (a run-mode wrapper) know of each other: the progress codes,
// the progress record, the user's controls, the run's result, the host's notification interface
// and the task's base.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "common/data/client_update_info.h"
#include "platform/core/wide_text.h"
#include "src/impl/engine_context.h"
#include "src/impl/installer_messages.h"
#include "src/impl/package_digests.h"

namespace impl {

// The task's progress; also the code of every InstallEvent. 9 to 14 are never a task's status.
enum InstStatus : int32_t {
  kInstStatusNone = 0,
  kInstStatusStart = 1,
  kInstStatusDownloadInit = 2,
  kInstStatusDownloading = 3,
  kInstStatusDownloadComplete = 4,
  kInstStatusInstallStart = 5,
  kInstStatusInstalling = 6,
  kInstStatusInstallEnd = 7,
  kInstStatusComplete = 8,
  kInstStatusEnvCheckConfirmed = 9,
  kInstStatusEnvCheckCancelled = 10,
  kInstStatusEnvCheckFailed = 11,
  kInstStatusEnvCheckFailedWithMessage = 12,
  kInstStatusAnotherInstaller = 13,  // the hosts end the run on it
  kInstStatusQuit = 14,              // the hosts end the run on it
  kInstStatusError = 100,
  kInstStatusCancelled = 101,
};

// 8, 100 and 101 end a run.
bool IsFinalStatus(int32_t status);

enum UserCtrlState : int32_t {
  kUserCtrlRunning = 0,
  kUserCtrlPaused = 1,
  kUserCtrlStopped = 2,
};

// The result of Main, which is also the process exit code.
enum InstErrorCode : int32_t {
  kInstOk = 0,
  kInstQueryComponentsFailed = 1,  // no component list
  kInstDownloadFailed = 2,
  kInstSetupFailed = 3,         // a component's setup program failed
  kInstRegistryFailed = 4,
  kInstExtractFailed = 5,
  kInstEngineMd5Mismatch = 7,   // the engine's package failed its digest
  kInstUnzipToolFailed = 8,     // writing the archive library failed
  kInstIntegrityFailed = 9,     // a component lacks what it must hold
  kInstAnotherInstallerRunning = 101,  // reported only: start-up found another installer's mark
  kInstCancelled = 102,
  kInstStuckAtQuit = 103,       // the quit gave the task up unfinished
  kInstStoreHandoffFailed = 105,  // the store did not take the install-app hand-off
  kInstRepairFailed = 107,
};

// A progress record. A field its sender does not name stays absent.
struct InstallEvent {
  InstStatus code = kInstStatusNone;
  std::optional<int32_t> component_type;  // the component downloaded (3) or installed (6)
  std::optional<double> percent;          // 0 to 100 (3 and 6)
  std::optional<int64_t> component_count;  // the run's components (5 and 6)
  std::optional<std::string> message;      // the environment check's outcome (12)

  bool operator==(const InstallEvent&) const = default;
};

// A window of the host; 0 is none.
using WindowHandle = uint64_t;

// The host of an install task. Notify* are entered from other threads (the install thread, IPC
// handler threads, the environment-check poll), and tell whether the record reached the host (the
// window: whether it was posted; callers may ignore it); On* do the work on the host's own thread.
class IInstallNotify {
 public:
  virtual ~IInstallNotify() = default;
  virtual bool NotifyInstallEvent(const InstallEvent& event) = 0;
  virtual bool NotifyAppInstallState(const AppInstallState& state) = 0;
  // A host that takes no new parameters: nothing reaches it.
  virtual bool NotifyInstallerParamsChange(const InstallerParams& params) { return false; }
  virtual WindowHandle GetWindowHandle() { return 0; }
  virtual void OnInstallCtrl(const InstallEvent& event) = 0;
  virtual void OnAppInstallCtrl(const AppInstallState& state) = 0;
  virtual void OnUserInstallCtrl(const InstallCtrl& ctrl) = 0;
  virtual void OnInstallerParamsChange(const InstallerParams& params) {}

 protected:
  // Registers the installer's IPC handlers bound to this object, which must then outlive IPC.
  // Constructors of the run modes call it once.
  void InitIpc();
};

// One install run, whose Main the host runs once on its install thread.
class InstallImpl {
 public:
  // Keeps only a weak hold on the host: a host that is gone is never called. The context's objects
  // must outlive the task.
  InstallImpl(std::weak_ptr<IInstallNotify> notify, EngineContext context);
  virtual ~InstallImpl();
  InstallImpl(const InstallImpl&) = delete;
  InstallImpl& operator=(const InstallImpl&) = delete;

  // Runs the whole task; the result is also left in the context's record as the exit code.
  virtual InstErrorCode Main() = 0;
  // Stop, Pause and Resume may come from any thread.
  virtual void Stop() = 0;
  // Marks the task finished; later calls change nothing.
  virtual void SetFinished();
  virtual void Pause() = 0;
  virtual void Resume() = 0;

  InstStatus status() const { return static_cast<InstStatus>(status_.load()); }
  bool finished() const { return finished_.load(); }
  // For the host's quit: waits on the base clock until the status is final or `timeout` passed;
  // true when it is final.
  bool WaitForFinalStatus(base::Clock::Duration timeout);

 protected:
  // The routines through which a run reports each state to the host, the app store and analytics.
  // Called on the install thread. NotifyStart begins the run: it takes the settings anew.
  void NotifyStart();
  void NotifyInstallStart();
  // `index` counts from 0 in `components_`.
  void NotifyInstalling(size_t index, int32_t type);
  void NotifyInstallEnd();
  void NotifyComplete();
  void NotifyError();
  void NotifyCancel();

  // The install stage's steps over the component list (install_stage.cc).
  // Writes the executable's archive library out to unzip_tool_path_, anew each time.
  bool ReleaseUnzipTool();
  // Extracts, checks and sets up each component in list order: 0, or the engine's 3, 5 or 9.
  InstErrorCode InstallComps();
  // Up to three extractions of the package into `folder`, each into a fresh folder.
  bool UnzipComponent(const platform::WString& package, const platform::WString& folder);
  // The client type, the experiment id and the main version; false when the version is refused or
  // not recorded.
  bool SetVelmoraRegisteryPost();

  // Hands the event to the host when it still exists, outside every lock of the task.
  void SendInstallEvent(const InstallEvent& event);
  // A status nothing waits for.
  void SetStatus(InstStatus status) { status_.store(status); }
  // A final status: set and broadcast to the quit's wait.
  void SetFinalStatus(InstStatus status);
  // Publishes one state of the run to the app store, with the configuration's package and sources.
  void PublishStatus(const std::string& status, float percent = 0, const std::string& completed_length = "",
                     const std::string& total_length = "");
  // The steady reading of the base clock in nanoseconds.
  static int64_t NowNs();

  EngineContext context_;
  EngineSettings settings_;  // the run's; written and read on the install thread only
  std::atomic<int32_t> status_{kInstStatusNone};
  UserCtrlState user_ctrl_state_ = kUserCtrlRunning;  // under user_ctrl_mutex_
  std::mutex user_ctrl_mutex_;
  std::condition_variable user_ctrl_cond_;
  std::mutex status_mutex_;
  std::condition_variable status_cond_;
  std::atomic<bool> finished_{false};
  std::vector<data::Component> components_;
  std::weak_ptr<IInstallNotify> notify_;
  int64_t install_start_ns_ = 0;
  int64_t component_install_start_ns_ = 0;
  int64_t download_start_ns_ = 0;
  int64_t component_download_start_ns_ = 0;
  // Where the archive library is written out.
  platform::WString unzip_tool_path_;
  // The packages' digests, read once per package unless it changes; install thread only.
  PackageDigests package_digests_;
};

}  // namespace impl
