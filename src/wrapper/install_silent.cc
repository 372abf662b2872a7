/*
 * Runs the install with no window. Exec reports the start; with the store already installed, it
 * treats the install as complete at once. Otherwise it starts the task and blocks on ExitSignal
 * until a final event or the task's end callback sets it, then quits. Task events arrive through
 * the two Notify methods. Complete runs on a finished install, and a finish, error, cancel, rival
 * installer or quit sets the signal.
 */
#include "src/wrapper/install_silent.h"

#include "base/log.h"
#include "base/registry_records.h"
#include "src/config/global_config.h"
#include "src/installed_product.h"
#include "src/report/feedback.h"
#include "src/report/reporter.h"
#include "src/wrapper/install_completion.h"

namespace wrapper {

namespace {

constexpr char16_t kSdkMark[] = u"pczqv.sdk.mark";

void ReportCommonAction(const std::string& state) {
  std::map<std::string, std::string> params{{"state", state}};
  feedback::AddCommonReportParams(params);
  velmora_report::Reporter::GetInstance().Report("common_action", params);
}

}  // namespace

InstallSilent::InstallSilent() { InitIpc(); }

void InstallSilent::Exec() {
  ReportCommonAction("start");
  if (installer::IsZqvInstalled()) {
    // No task is started: the completion steps run directly on this thread, and the signal is set
    // by SetExiting.
    NotifyInstallEvent({.code = impl::kInstStatusComplete});
    return;
  }
  // The end callback sets the same signal as SetExiting, so the wait ends however the task ends.
  // When the task fails to start, there is no wait and Exec quits at once.
  if (StartInstallTask([exit = exit_] { exit->Set(); })) {
    std::unique_lock lock(exit_->exit_mutex);
    // The predicate covers spurious wakeups and a Set that happens before the wait begins.
    exit_->exit_cond.wait(lock, [this] { return exit_->signalled; });
  }
  Quit();
}

bool InstallSilent::NotifyInstallEvent(const impl::InstallEvent& event) {
  OnInstallCtrl(event);
  return true;
}

bool InstallSilent::NotifyAppInstallState(const impl::AppInstallState& state) {
  OnAppInstallCtrl(state);
  return true;
}

void InstallSilent::OnInstallCtrl(const impl::InstallEvent& event) {
  switch (event.code) {
    case impl::kInstStatusComplete:
      Complete();
      SetExiting();
      break;
    case impl::kInstStatusError:
    case impl::kInstStatusCancelled:
    case impl::kInstStatusAnotherInstaller:
    case impl::kInstStatusQuit:
      SetExiting();
      break;
    default:
      break;
  }
}

void InstallSilent::Complete() {
  const config::GConfig& config = config::GlobalConfig();
  // A download-only action makes no shortcuts. An absent pullup_type counts as 0, so the store is
  // launched only when the type is set and nonzero.
  if (config.install_action != config::kInstallActionDownloadOnly) CreateInstallShortcuts();
  if (config.install_from_sdk == 1) base::RegistryMark(kSdkMark).Set();
  ReportCommonAction("complete");
  if (config.install_config.pullup_type.value_or(0) != 0) LaunchProtocol();
}

void InstallSilent::SetExiting() {
  exiting_.store(true);
  exit_->Set();
}

void InstallSilent::ExitSignal::Set() {
  {
    // The flag is set under the mutex before the notify, so the waiter either sees it at once or
    // is woken after it is set.
    std::lock_guard lock(exit_mutex);
    signalled = true;
  }
  exit_cond.notify_all();
}

}  // namespace wrapper
