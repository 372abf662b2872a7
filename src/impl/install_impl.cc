/*
 * Holds the shared machinery of an install run: the status with its final-status wait, event
 * delivery to a weakly held host, publication to the app store, and the Notify routines that each
 * stage calls. Each routine sets status_, publishes a store status string and sends an
 * InstallEvent. Complete, Error and Cancel go through SetFinalStatus, which wakes
 * WaitForFinalStatus. NotifyStart must come first, because it reloads settings_ for the run.
 */
#include <chrono>
#include <string>

#include "base/log.h"
#include "base/product_env.h"
#include "platform/core/win_path.h"
#include "src/impl/install_interface.h"
#include "src/impl/install_state_publication.h"
#include "src/impl/start_toast.h"
#include "src/report/feedback.h"
#include "src/report/reporter.h"

namespace impl {

bool IsFinalStatus(int32_t status) {
  return status == kInstStatusComplete || status == kInstStatusError || status == kInstStatusCancelled;
}

InstallImpl::InstallImpl(std::weak_ptr<IInstallNotify> notify, EngineContext context)
    : context_(context),
      settings_(TakeEngineSettings(context.config)),
      notify_(std::move(notify)),
      unzip_tool_path_(platform::winpath::Join(base::GetProductTempDir(base::kTempInstallResources), u"7za.dll")) {}

InstallImpl::~InstallImpl() = default;

void InstallImpl::SetFinished() {
  // exchange returns the previous value, so any call after the first only logs.
  if (finished_.exchange(true)) TLOG("finished already");
}

bool InstallImpl::WaitForFinalStatus(base::Clock::Duration timeout) {
  std::unique_lock lock(status_mutex_);
  // SetFinalStatus stores under this same mutex before it notifies, so a final status set between
  // the check and the wait is not missed.
  return base::CurrentClock().WaitFor(status_cond_, lock, timeout, [this] { return IsFinalStatus(status_.load()); });
}

int64_t InstallImpl::NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(base::CurrentClock().Now().time_since_epoch()).count();
}

void InstallImpl::SendInstallEvent(const InstallEvent& event) {
  // lock yields null once the host is destroyed, and the event is then dropped silently.
  if (std::shared_ptr<IInstallNotify> host = notify_.lock()) host->NotifyInstallEvent(event);
}

void InstallImpl::SetFinalStatus(InstStatus status) {
  {
    std::lock_guard lock(status_mutex_);
    status_.store(status);
  }
  // The notify comes after the lock is released, so woken waiters do not block on it again.
  status_cond_.notify_all();
}

void InstallImpl::PublishStatus(const std::string& status, float percent, const std::string& completed_length,
                                const std::string& total_length) {
  // The app store may name another app while the run goes on.
  ReportInstallStatus(status, settings_.install_action == config::kInstallActionDownloadOnly, settings_.sdk_product,
                      context_.config.GetAppId(), settings_.rid, percent, completed_length, total_length);
}

void InstallImpl::NotifyStart() {
  TLOG("NotifyStart");
  SetStatus(kInstStatusStart);
  // The settings are read again here, so configuration changes made after construction apply to
  // this run.
  settings_ = TakeEngineSettings(context_.config);
  context_.config.install_start_time.store(static_cast<uint64_t>(NowNs()));
  if (settings_.show_install_tips) ShowStartToast();
  SendInstallEvent({.code = kInstStatusStart});
}

void InstallImpl::NotifyInstallStart() {
  TLOG("NotifyInstallStart");
  install_start_ns_ = NowNs();
  SetStatus(kInstStatusInstallStart);
  PublishStatus("BeginInstall");
  std::map<std::string, std::string> params;
  feedback::AddCommonReportParams(params);
  context_.reporter.Report("installer_install_start", params);
  // The window locks its close button for a time that grows with the number of components.
  SendInstallEvent({.code = kInstStatusInstallStart, .component_count = static_cast<int64_t>(components_.size())});
}

void InstallImpl::NotifyInstalling(size_t index, int32_t type) {
  TLOG("NotifyInstalling");
  const size_t count = components_.size();
  SetStatus(kInstStatusInstalling);
  // The store gets the 0-based index and the count as lengths, while the event's percent counts
  // the current component as done: index 0 of 4 gives 25, and index 3 gives 100.
  PublishStatus("Installing", 0, std::to_string(index), std::to_string(count));
  SendInstallEvent({.code = kInstStatusInstalling,
                    .component_type = type,
                    .percent = (static_cast<double>(index) + 1) / static_cast<double>(count) * 100,
                    .component_count = static_cast<int64_t>(count)});
}

void InstallImpl::NotifyInstallEnd() {
  TLOG("NotifyInstallEnd");
  SetStatus(kInstStatusInstallEnd);
  PublishStatus("Installed");
  SendInstallEvent({.code = kInstStatusInstallEnd});
}

void InstallImpl::NotifyComplete() {
  TLOG("NotifyComplete");
  SetFinalStatus(kInstStatusComplete);
  SendInstallEvent({.code = kInstStatusComplete});
}

void InstallImpl::NotifyError() {
  TLOG("NotifyError");
  // The status is read before SetFinalStatus overwrites it. Below 5 the failure came before the
  // install stage and the store gets "error"; from 5 on it gets "InstallError".
  PublishStatus(status_.load() < kInstStatusInstallStart ? "error" : "InstallError");
  SetFinalStatus(kInstStatusError);
  SendInstallEvent({.code = kInstStatusError});
}

void InstallImpl::NotifyCancel() {
  TLOG("NotifyCancel");
  PublishStatus("removed");
  SetFinalStatus(kInstStatusCancelled);
  SendInstallEvent({.code = kInstStatusCancelled});
}

}  // namespace impl
