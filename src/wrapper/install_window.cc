#include "src/wrapper/install_window.h"

#include "base/log.h"
#include "base/text_conv.h"
#include "src/config/global_config.h"
#include "src/installed_product.h"
#include "src/tool/auto_continue_install.h"
#include "src/tool/launch_market.h"
#include "src/wrapper/install_completion.h"
#include "src/wrapper/progress_texts.h"

namespace {

constexpr double kAppShareScale = 0.18;

}  // namespace

bool InstallWindow::UiQueue::Post(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    tasks_.push_back(std::move(task));
  }
  posted_.notify_one();
  return true;
}

void InstallWindow::UiQueue::Run() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      posted_.wait(lock, [this] { return closed_ || !tasks_.empty(); });
      if (closed_) {
        tasks_.clear();
        return;
      }
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
  }
}

void InstallWindow::UiQueue::Close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  posted_.notify_all();
}

InstallWindow::InstallWindow() {
  const GConfig& config = GlobalConfig();
  const std::string& name = config.install_config.display_name.value_or("");
  display_name_ = name.empty() ? WString(u"QuillonTessaro") : Utf8ToWide(name);
  progress_scale_ = (config.ctrl_flags & kCtrlShowAppProgress) ? kAppShareScale : 1.0;
  InitIpc();
  if (config.fetch_app_detail) RefetchAppDetails();
}

InstallWindow::~InstallWindow() { queue_->Close(); }

void InstallWindow::Exec() {
  const GConfig& config = GlobalConfig();
  if (!NeedInstallApp(config) && IsZqvInstalled() && IsZqvFullyInstalled()) {
    TLOG("velmora already install");
    LaunchAndQuit();
    return;
  }
  const bool install_mode_one = config.install_config.install_mode.value_or(0) == 1;
  if (!install_mode_one && config.auto_continue_count < 1) {
    TLOG("window: the start card waits for a user's click, which a window without a picture cannot take");
    return;
  }
  visible_.store(true);
  // A half-installed store is repaired, not downloaded: the line starts at the middle.
  if (IsZqvPartial()) ShowProgress(DownloadingLine(50.0, {}).text, 50);
  if (!StartInstallTask()) TLOG("window: no install task started");
  queue_->Run();
}

void InstallWindow::Quit() {
  visible_.store(false);
  const GConfig& config = GlobalConfig();
  auto_continue::RemoveContinueInstallTask(config.install_source, config.auto_continue_count, 1);
  InstallWrapper::Quit();
  queue_->Close();
}

void InstallWindow::NotifyInstallEvent(const InstallEvent& event) {
  queue_->Post([this, event] { OnInstallCtrl(event); });
}

void InstallWindow::NotifyAppInstallState(const AppInstallState& state) {
  queue_->Post([this, state] { OnAppInstallCtrl(state); });
}

void InstallWindow::NotifyInstallerParamsChange(const InstallerParams& params) {
  queue_->Post([this, params] { OnInstallerParamsChange(params); });
}

void InstallWindow::ShowProgress(const WString& text, std::optional<int> bar) {
  TLOG("window: progress \"{}\" bar {}", WideToUtf8(text), bar ? std::to_string(*bar) : "unchanged");
}

void InstallWindow::ShowFailure(const WString& text) { TLOG("window: failure \"{}\" in red", WideToUtf8(text)); }

void InstallWindow::SetCloseDisabled(bool disabled) { TLOG("window: close button {}", disabled ? "locked" : "free"); }

void InstallWindow::ShowMessageBox(const MessageBoxSpec& box) {
  TLOG("window: box {} \"{}\" \"{}\" answered \"{}\"", box.card, WideToUtf8(box.title), WideToUtf8(box.content),
       WideToUtf8(box.confirm));
}

void InstallWindow::AskClose() {
  // The quit confirmation takes its confirm button, as every box of this window does.
  if (!IsZqvInstalled() && (GlobalConfig().ctrl_flags & kCtrlRollbackFirstInstall)) {
    TLOG("on close. try do uninstall");
    RollBack();
  }
  if (flow_.store_handoff_pending()) {
    TLOG("OnClose install!!");
    LaunchMarketInstallAppOrLaunchApp(false);
  }
  Quit();
}

void InstallWindow::LaunchAndQuit() {
  const GConfig& config = GlobalConfig();
  if (config.install_config.pullup_type.value_or(0) != 0 && !config.market_launched.load()) LaunchProtocol();
  Quit();
}

void InstallWindow::ShowCompletionCard() {
  TLOG("window: install_complete_card");
  LaunchAndQuit();
}

void InstallWindow::SetVisible(bool visible) {
  visible_.store(visible);
  TLOG("window: {}", visible ? "shown" : "hidden");
}

void InstallWindow::RefetchAppDetails() { TLOG("window: the app's details are fetched by the drawn window"); }

std::function<void(std::function<void()>)> InstallWindow::UiPoster() {
  return [queue = queue_](std::function<void()> task) { queue->Post(std::move(task)); };
}
