// The hand-over to the store once the install completed: launch it, or have it check the device
// first and wait for the verdict, or hand it the app at once and wait until its client has gone.
#include <fmt/format.h>

#include "base/log.h"
#include "base/process.h"
#include "base/product_env.h"
#include "base/registry_records.h"
#include "base/strings.h"
#include "base/text_conv.h"
#include "src/config/global_config.h"
#include "src/installed_product.h"
#include "src/report/feedback.h"
#include "src/tool/auto_continue_install.h"
#include "src/tool/installer_state.h"
#include "src/tool/launch_market.h"
#include "src/wrapper/continue_install_schedule.h"
#include "src/wrapper/install_completion.h"
#include "src/wrapper/install_flow.h"
#include "src/wrapper/running_client_watch.h"

using platform::WString;

namespace wrapper {

bool IsEnvCheckSupported() {
  return !installer::IsZqvInstalled() ||
         base::CompareVersion(base::MultiInst::Instance().GetMainVersion(), u"3.0.91.0") >= 0;
}

// Both conditions are needed: a store already present is never rolled back, whatever the flag
// says.
bool RollsBackFirstInstall() {
  return !installer::IsZqvInstalled() && (config::GlobalConfig().ctrl_flags & config::kCtrlRollbackFirstInstall) != 0;
}

// A factory left empty is replaced with the real one, so the rest of the flow can call both
// without checking.
InstallFlow::InstallFlow(InstallView& view, Threads threads) : view_(view), threads_(std::move(threads)) {
  if (!threads_.start_env_poll) {
    threads_.start_env_poll = [](bool store_was_running, tool::CheckEnvironmentThread::StatusNotify notify) {
      return std::make_unique<tool::CheckEnvironmentThread>(store_was_running, std::move(notify));
    };
  }
  if (!threads_.start_client_watch) threads_.start_client_watch = StartFindRunningClient;
}

InstallFlow::~InstallFlow() { StopEnvPoll(); }

void InstallFlow::InstallComplete() {
  config::GConfig& config = config::GlobalConfig();
  // Only in the SDK's page: the end state is sent and the SDK mark set before the shortcuts.
  if (config.install_ui == 1) {
    tool::SendInstallerState("end_install", config.sdk_product, std::nullopt);
    base::RegistryMark(u"pczqv.sdk.mark").Set();
  }
  CreateInstallShortcuts();
  // Without an app to install, or without the flag to follow its progress, the flow ends with a
  // plain launch.
  if (!installer::NeedInstallApp(config) || !(config.ctrl_flags & config::kCtrlShowAppProgress)) {
    view_.LaunchAndQuit();
    return;
  }
  const bool supported = IsEnvCheckSupported();
  const bool requested = (config.ctrl_flags & config::kCtrlRequestEnvTest) != 0;
  if (supported && requested) {
    TLOG("check env require");
    ScheduleContinueInstall();
    // Read before the device-check URL launches the store, so the poll learns whether the store
    // was already running.
    const bool client_running = base::FindProcessIdByName(u"Tessaro.exe") != 0;
    // Any earlier poll is stopped before a new one replaces it, so no two polls post verdicts.
    StopEnvPoll();
    // The poll is joined before the flow goes, so the window it posts to is still there.
    check_env_thread_ = threads_.start_env_poll(client_running, [view = &view_](int32_t status) {
      // The poll's status arrives as an install event code, so its verdict comes back through
      // OnInstallCtrl's env-check cases.
      view->PostInstallEvent({.code = static_cast<impl::InstStatus>(status)});
    });
    tool::LaunchMarketEx(tool::DeviceCheckUrl(tool::StoreUrlInputsFromConfig()), true);
    return;
  }
  TLOG("not do env check. is_support:{} config:{}", supported, requested);
  // The env check can be requested yet unsupported here. The flag is still passed on, and the log
  // above records both values.
  if (tool::LaunchMarketInstallAppOrLaunchApp(requested)) {
    WaitForClientToGo();
    return;
  }
  TLOG("LaunchMarketInstallAppOrLaunchApp fail!!");
  // The exit code is stored before the error event is posted, because ShowInstallFailure reads it
  // to pick the failure text.
  config.exit_code.store(impl::kInstStoreHandoffFailed);
  feedback::ReportError({.error_code = impl::kInstStoreHandoffFailed});
  view_.PostInstallEvent({.code = impl::kInstStatusError});
}

// Returns false only for the first verdict of a requested check; that call also stops the poll.
// Every later verdict, or any verdict when no check was requested, returns true and is dropped.
bool InstallFlow::HandleCheckEnvironmentResult(int32_t code) {
  const config::GConfig& config = config::GlobalConfig();
  const bool requested = (config.ctrl_flags & config::kCtrlRequestEnvTest) != 0;
  TLOG("[check env] result {} is_already_handled {} is_required_check_env {}", code, check_env_handled_, requested);
  if (!requested || check_env_handled_) {
    TLOG("discard check environment result");
    return true;
  }
  // The verdict arrived in this session, so the auto-continue task saved at the hand-over is no
  // longer needed.
  tool::auto_continue::RemoveContinueInstallTask(config.install_source, config.auto_continue_count, 0);
  check_env_handled_ = true;
  if (check_env_thread_) {
    StopEnvPoll();
    TLOG("check environment thread stoped");
  }
  return false;
}

void InstallFlow::OnCheckEnvironmentFailed(const impl::InstallEvent& event) {
  if (HandleCheckEnvironmentResult(event.code)) return;
  TLOG("OnCheckEnviromentFailed: code:{}", static_cast<int32_t>(event.code));
  // This box is shown before the rollback and the quit. The event's own message, when present,
  // replaces the default title.
  view_.ShowMessageBox({.card = "check_env_failed_card",
                        .title = event.message ? base::Utf8ToWide(*event.message) : WString(u"环境检测不支持"),
                        .content = u"当前设备无法运行软件，期待您再次回来",
                        .confirm = u"取消安装"});
  if (RollsBackFirstInstall()) {
    TLOG("this time is new install. check env user canceled. do uninstall");
    view_.RollBack();
  }
  view_.Quit();
}

void InstallFlow::HandOverOnClose() {
  // Does nothing unless the store was about to take the app, and clears the flag so the hand-over
  // happens once.
  if (!store_handoff_pending_) return;
  TLOG("OnClose install!!");
  tool::LaunchMarketInstallAppOrLaunchApp(false);
  store_handoff_pending_ = false;
}

void InstallFlow::StopEnvPoll() {
  if (!check_env_thread_) return;
  // The stop is requested before the reset; the reset destroys the thread object.
  check_env_thread_->RequestStop();
  check_env_thread_.reset();
}

// The poster is passed to a watch that may run after this flow has gone, so the flow's members are
// not captured.
void InstallFlow::WaitForClientToGo() {
  // The wait may outlive the window: it holds only the poster, which drops its task once the
  // window has gone.
  threads_.start_client_watch(view_.CompletionCardPoster());
}

}  // namespace wrapper
