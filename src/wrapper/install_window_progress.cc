// What the window shows of the install task's progress and outcome, and what it shows of the
// store's own app install and parameter changes. Only what the window needs to follow a plain
// install is here: the progress line, the close button's lock, the end of the install, the
// failure line and the run's end.
#include <fmt/format.h>

#include "base/log.h"
#include "base/text_conv.h"
#include "src/config/global_config.h"
#include "src/installed_product.h"
#include "src/wrapper/install_window.h"

namespace {

std::string ComponentName(std::optional<int32_t> type) {
  switch (type.value_or(1)) {
    case 0: return "Other";
    case 1: return "Tessaro组件";
    case 2: return "虚拟化组件";
    case 3: return "Android子系统";
    case 4: return "Parleo小程序组件";
    case 5: return "云游戏组件";
    case 6: return "KX小程序组件";
    case 12: return "Ulvar引擎";
    default: return "";
  }
}

}  // namespace

void InstallWindow::OnInstallCtrl(const InstallEvent& event) {
  switch (event.code) {
    case kInstStatusDownloading: {
      const double value = event.percent.value_or(0) * progress_scale_;
      if (installing_precent_label_) {
        installing_precent_label_->SetText(
            Utf8ToWide(fmt::format("{:.2f}% 正在下载{}，请稍候...", value, ComponentName(event.component_type))));
      }
      if (installing_progress_) installing_progress_->SetValue(static_cast<int>(value));
      break;
    }
    case kInstStatusInstallStart:
      if (event.component_count) component_count_ = *event.component_count;
      SetCloseDisabled(true);
      break;
    case kInstStatusInstalling: {
      const std::string text = event.component_type
                                   ? fmt::format("正在{}{}，请稍候...", WideToUtf8(action_word_),
                                                 ComponentName(event.component_type))
                                   : std::string("正在准备所需环境");
      if (installing_precent_label_) installing_precent_label_->SetText(Utf8ToWide(text));
      TLOG("set progress {} {} {}", progress_scale_, event.percent.value_or(0), text);
      if (installing_progress_) installing_progress_->SetValue(static_cast<int>(progress_scale_ * 100));
      break;
    }
    case kInstStatusInstallEnd:
    case kInstStatusComplete:
      if (close_btn_) {
        close_btn_->SetVisible(true);
        close_btn_->SetEnabled(true);
      }
      close_disabled_ = false;
      if (event.code == kInstStatusComplete && !exiting()) {
        SwitchCard(current_card_.card_id, "install_complete_card", false);
      }
      break;
    case kInstStatusAnotherInstaller:
    case kInstStatusQuit:
      Quit();
      break;
    case kInstStatusError:
    case kInstStatusCancelled: {
      if (close_btn_) {
        close_btn_->SetVisible(true);
        close_btn_->SetEnabled(true);
      }
      close_disabled_ = false;
      const int32_t code = GlobalConfig().exit_code.load();
      const std::string text = code == 1 || code == 2 || code == 7
                                   ? fmt::format("网络下载失败，请检查网络后重新安装[{}]", code)
                                   : fmt::format("安装失败，请重试[{}]", code);
      if (installing_precent_label_) {
        installing_precent_label_->SetText(Utf8ToWide(text));
        installing_precent_label_->SetTextColor(0xFFFF3F3F);
      }
      break;
    }
    default:
      break;
  }
}

void InstallWindow::OnAppInstallCtrl(const AppInstallState& state) {
  TLOG("window: app state {} is not shown", state.status);
}

void InstallWindow::OnInstallerParamsChange(const InstallerParams& params) {
  TLOG("window: installer parameters of app {} are not applied", params.app_id);
}
