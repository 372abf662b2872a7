// The install task's events on the window: the progress line, the close button's lock around the
// install, the environment check's verdicts, and the failure text with its rollback.
#include "base/log.h"
#include "src/config/global_config.h"
#include "src/installed_product.h"
#include "src/tool/launch_market.h"
#include "src/wrapper/install_flow.h"
#include "src/wrapper/progress_texts.h"

namespace wrapper {

namespace {

// The title and text depend on whether sdk_product is "Tarnvik". over_window is false for both
// variants.
MessageBoxSpec ExistingInstallerBox() {
  const bool engine = config::GlobalConfig().sdk_product == "Tarnvik";
  return {.card = "existing_install_card",
          .title = engine ? u"提示" : u"下载提示",
          .content = engine ? u"检测到Lumora引擎已在运行中，请稍候" : u"检测到有另一安装进程运行中。",
          .confirm = u"确认",
          .over_window = false};
}

}  // namespace

void InstallFlow::OnInstallCtrl(const impl::InstallEvent& event) {
  // The view's scale maps a component's progress into the bar. During installing the bar rests at
  // scale*100; for example, a scale of 0.8 gives 80.
  const double scale = view_.progress_scale();
  switch (event.code) {
    case impl::kInstStatusDownloading: {
      const ProgressLine line = EngineDownloadLine(event.percent, scale, event.component_type);
      view_.ShowProgress(line.text, line.bar);
      break;
    }
    case impl::kInstStatusInstallStart:
      // The close button stays locked from InstallStart until InstallEnd, Complete or a failure
      // re-enables it.
      view_.SetCloseDisabled(true);
      break;
    case impl::kInstStatusInstalling: {
      const int bar = static_cast<int>(scale * 100);
      TLOG("set progress {} {} {}", event.component_type.value_or(-1), event.percent.value_or(0), bar);
      view_.ShowProgress(InstallingText(view_.action_word(), event.component_type), bar);
      break;
    }
    case impl::kInstStatusInstallEnd:
      view_.SetCloseDisabled(false);
      break;
    // Re-enabled before InstallComplete, which may quit the window or hand over to the store.
    case impl::kInstStatusComplete:
      view_.SetCloseDisabled(false);
      InstallComplete();
      break;
    case impl::kInstStatusEnvCheckConfirmed:
      if (HandleCheckEnvironmentResult(event.code)) return;
      // Set before the store is launched, so a close during the hand-over gives the app to the
      // store in HandOverOnClose.
      store_handoff_pending_ = true;
      tool::LaunchMarketInstallAppOrLaunchApp(false);
      WaitForClientToGo();
      break;
    case impl::kInstStatusEnvCheckCancelled:
      // A duplicate or unrequested verdict returns here without quitting.
      if (HandleCheckEnvironmentResult(event.code)) return;
      // With the store installed the user is told the install was cancelled. Otherwise it is
      // rolled back only when RollsBackFirstInstall holds, and the window quits in every case.
      if (installer::IsZqvInstalled()) {
        view_.ShowMessageBox({.card = "check_env_cancel_card",
                              .title = u"已为你取消安装",
                              .content = u"期待您再次回来",
                              .confirm = u"完成"});
      } else if (RollsBackFirstInstall()) {
        view_.RollBack();
      }
      view_.Quit();
      break;
    case impl::kInstStatusEnvCheckFailed:
    case impl::kInstStatusEnvCheckFailedWithMessage:
      OnCheckEnvironmentFailed(event);
      break;
    // The box is shown before the quit, so the user sees it first.
    case impl::kInstStatusAnotherInstaller:
      view_.ShowMessageBox(ExistingInstallerBox());
      view_.Quit();
      break;
    case impl::kInstStatusQuit:
      view_.Quit();
      break;
    case impl::kInstStatusError:
    case impl::kInstStatusCancelled:
      ShowInstallFailure();
      break;
    default:
      break;
  }
}

// Outside a rollback, the window stays open on the failure text with its close button enabled. A
// rolled-back first install also shows a box, then rolls back and quits.
void InstallFlow::ShowInstallFailure() {
  view_.SetCloseDisabled(false);
  const config::GConfig& config = config::GlobalConfig();
  view_.ShowFailure(FailureText(config.exit_code.load(), config.install_ui == 1));
  if (!RollsBackFirstInstall()) return;
  view_.ShowMessageBox({.card = "install_failed_card",
                        .title = view_.display_name() + u"安装失败",
                        .content = u"请重新安装",
                        .confirm = u"取消安装"});
  view_.RollBack();
  view_.Quit();
}

}  // namespace wrapper
