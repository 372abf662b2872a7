// The store's install of the app after the engine's, relayed on the window's progress line, and the
// store's new installer parameters.
#include <fmt/format.h>

#include "base/log.h"
#include "base/registry_records.h"
#include "base/text_conv.h"
#include "common/package_name.h"
#include "src/config/global_config.h"
#include "src/installed_product.h"
#include "src/tool/installer_state.h"
#include "src/wrapper/install_completion.h"
#include "src/wrapper/install_flow.h"
#include "src/wrapper/progress_texts.h"

using platform::WString;

namespace wrapper {

namespace {

constexpr int32_t kAppWithdrawn = 50000001;
constexpr int32_t kStartRefused = 50000003;
constexpr int32_t kDeviceUnsupported = 50000005;
// From here on the store is installing what it downloaded: a close would cut it off.
constexpr double kCloseLockFraction = 0.9;

bool IsAppError(const impl::AppInstallState& state) {
  return state.status == "app_download_error" || state.status == "app_install_error" ||
         (state.status == "app_download_start" && state.code == kStartRefused);
}

}  // namespace

void InstallFlow::OnAppInstallCtrl(const impl::AppInstallState& state) {
  const config::GConfig& config = config::GlobalConfig();
  const std::optional<std::string>& app_id = config.install_config.app_id;
  if (!app_id || *app_id != state.package_name) return;
  const WString name = state.engine_progress ? view_.display_name() : WString();
  const std::string& status = state.status;

  if (status == "app_downloading") {
    store_handoff_pending_ = true;
    const std::optional<double> fraction = ReadFraction(state.percent);
    if (!fraction) return;
    // The lock goes by the number as the store sent it; the line is held within the bar.
    view_.SetCloseDisabled(*fraction > kCloseLockFraction);
    const double value = *AppDownloadValue(state.percent, view_.progress_scale());
    const ProgressLine line = DownloadingLine(value, name);
    view_.ShowProgress(line.text, line.bar);
    TLOG("app download progress: {}", value);
  } else if (status == "app_download_complete") {
    view_.SetCloseDisabled(true);
    // In the store SDK's page the store's own app ends the install here: the bar is full.
    const bool sdk_app_done = config.install_ui == 1 && state.engine_name == "PLApp";
    view_.ShowProgress(config.install_config.app_type == 1 ? WString(u"正在启动虚拟化组件，请稍候...")
                                                            : DownloadingLine(100.0, name).text,
                       sdk_app_done ? std::optional<int>(100) : std::nullopt);
    store_handoff_pending_ = true;
    if (sdk_app_done) {
      tool::SendInstallerState("end_install", config.sdk_product, std::nullopt);
      base::RegistryMark(u"pczqv.sdk.mark").Set();
      CreateInstallShortcuts();
    }
  } else if (status == "app_install_start" || status == "app_installing") {
    view_.SetCloseDisabled(true);
    store_handoff_pending_ = true;
    TLOG("app install state: {}, set progress max", status);
    view_.ShowProgress(InstallingNamedText(view_.action_word(), name), 100);
  } else if (status == "app_install_complete") {
    view_.SetCloseDisabled(false);
    store_handoff_pending_ = false;
    TLOG("app install complete");
    view_.LaunchAndQuit();
  } else if (status == "app_download_pause" || status == "app_download_removed") {
    if (!store_handoff_pending_) {
      TLOG("not start install yet. ignore app ctrl msg state {}", status);
      return;
    }
    view_.SetCloseDisabled(false);
    store_handoff_pending_ = false;
    TLOG("error happended. close. {}", status);
    view_.AskClose();
  } else if (IsAppError(state)) {
    OnAppInstallError(state);
  }
}

void InstallFlow::OnAppInstallError(const impl::AppInstallState& state) {
  view_.SetCloseDisabled(false);
  const int32_t code = state.code.value_or(0);
  TLOG("app install error. state: {} code: {}", state.status, code);
  store_handoff_pending_ = false;
  const WString display_name = view_.display_name();
  MessageBoxSpec box{.card = "install_app_failed_card",
                     .title = display_name + u"安装失败",
                     .content = base::Utf8ToWide(fmt::format("请重新安装，错误码{}", code)),
                     .confirm = u"取消安装"};
  if (RollsBackFirstInstall()) {
    view_.ShowMessageBox(box);
    view_.RollBack();
  } else if (code == kDeviceUnsupported) {
    box.title = u"环境检测不支持";
    box.content = u"当前设备无法运行软件，期待您再次回来";
    view_.ShowMessageBox(box);
  } else if (code == kAppWithdrawn) {
    box.title = u"软件下架";
    box.content = display_name + u"系统维护中，暂不支持使用，敬请谅解";
    view_.ShowMessageBox(box);
  } else if (!(code == kStartRefused && state.status == "app_download_start")) {
    view_.ShowMessageBox(box);
  }
  view_.Quit();
}

void InstallFlow::OnInstallerParamsChange(const impl::InstallerParams& params) {
  TLOG("OnInstallerParamsChange, appid:{} show:{}", params.app_id, params.show.value_or(false));
  if (params.show) view_.SetVisible(*params.show);
  if (view_.IsVisible()) return;
  config::GConfig& config = config::GlobalConfig();
  if (!params.app_id.empty()) {
    // The store's message is read with the same rule; a record made elsewhere gets it here too, as
    // the app id ends up in the store's URLs and the installer's resource paths.
    if (!common::IsPackageName(params.app_id)) {
      TLOG("new app id refused: not a package name");
    } else {
      config.SetAppId(params.app_id);
      view_.RefetchAppDetails();
    }
  }
  if (!params.pseudo_protocol.empty()) config.SetClientPseudoProtocol(params.pseudo_protocol);
}

}  // namespace wrapper
