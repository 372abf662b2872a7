/*
 * Implements the shared installer window. The constructor starts a detached thread that fetches
 * the support group, and the built-in group serves until that thread posts its result through the
 * gate. A close goes through OnClose, which lets the quit's own close pass, holds back the user's
 * close while the lock is on, and asks for confirmation before handing over to the subclass's
 * OnQuitConfirmed. A Quit from another thread hides the window, runs the run's quit and posts
 * QuitRequestMsg, so that QuitWindow runs on the UI thread. Notify watches the close button's
 * timer and lifts the lock when it fires.
 */
#include "src/wrapper/install_ui.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "base/log.h"
#include "base/text_conv.h"
#include "platform/core/machine_root.h"
#include "platform/crash/thread_start.h"
#include "src/config/global_config.h"
#include "src/installed_product.h"
#include "src/report/feedback.h"
#include "src/tool/auto_continue_install.h"
#include "src/wrapper/progress_texts.h"
#include "src/wrapper/window_messages.h"

namespace wrapper {

namespace {

// The fallback name, used when the configuration has no display name or an empty one; ConfirmQuit
// uses it whenever the show-app-progress flag is clear.
constexpr char kDefaultName[] = "QuillonTessaro";

// The support group, fetched on a thread of its own and handed to the window whole; `ended` is set
// once the thread has done all it does.
void StartSupportGroupFetch(std::function<common::SupportGroup()> fetch, std::shared_ptr<WindowGate> gate,
                            std::shared_ptr<std::atomic<bool>> ended) {
  // The lambda owns the fetch, the gate and the flag, and the last two are shared pointers, so
  // both outlive the window if the thread finishes late. Nothing joins the detached thread;
  // OtherThreadsStillRunning polls `ended` instead.
  platform::StartThread([fetch = std::move(fetch), gate = std::move(gate), ended = std::move(ended)] {
    auto group = std::make_unique<common::SupportGroup>(fetch());
    // Ownership of the group passes to the message only when the post succeeds. If the post fails,
    // the unique_ptr frees the group when the lambda ends. The receiver takes the group back into
    // a unique_ptr on WakeMsg, and FreeRecord frees it if the message is discarded.
    if (gate->PostWhenReady(WakeMsg, reinterpret_cast<intptr_t>(group.get()))) group.release();
    // The flag is set whether or not the post went through, and only after the thread's last use
    // of the gate.
    ended->store(true);
  }).detach();
}

}  // namespace

InstallUI::InstallUI(WindowServices services) : services_(std::move(services)) {
  // Boxes opened before the fetched group arrives still get a usable group.
  support_group_ = common::BuiltInSupportGroup();
  // The gate passed here opens only when InitWindow calls Open, so the fetched group cannot reach
  // the window before its controls are bound.
  StartSupportGroupFetch(services_.fetch_support_group, gate_, support_group_fetched_);
  const auto& name = config::GlobalConfig().install_config.display_name;
  display_name_ = name && !name->empty() ? base::Utf8ToWide(*name) : base::Utf8ToWide(kDefaultName);
}

// The fetch thread holds its own reference to the gate, so the window shuts the gate itself rather
// than relying on the gate's destruction.
InstallUI::~InstallUI() { gate_->Shut(); }

bool InstallUI::OtherThreadsStillRunning() const { return !support_group_fetched_->load(); }

// ui_thread_ holds a default id until Exec stores the real one. A default thread::id matches no
// running thread, so before Exec this is false on every thread.
bool InstallUI::OnUiThread() const { return std::this_thread::get_id() == ui_thread_.load(); }

void InstallUI::BindCommonControls() {
  main_card_ = FindControl<ui::Container>("main_card");
  install_btn_ = FindControl<ui::Button>("install_btn");
  close_btn_ = FindControl<ui::Button>("close_btn");
  install_start_card_ = FindControl<ui::Container>("install_start_card");
  authorize_option_ = FindControl<ui::Option>("authorize_option");
  // A missing auto_authorize counts as 0. Any non-zero value preselects the agreement and enables
  // the main button.
  if (authorize_option_ && config::GlobalConfig().install_config.auto_authorize.value_or(0) != 0) {
    authorize_option_->SetSelected(true, true);
    UpdateMainButton(true);
  }
  agreement_label_ = FindControl<ui::Button>("agreement_label");
  policy_label_ = FindControl<ui::Button>("policy_label");
  installing_card_ = FindControl<ui::Container>("installing_card");
  installing_precent_label_ = FindControl<ui::Label>("installing_precent_label");
  installing_progress_ = FindControl<ui::Progress>("installing_progress");
  if (installer::IsZqvPartial()) {
    // A half-installed store is repaired, not downloaded: the line starts at the middle.
    const ProgressLine line = DownloadingLine(50.0, {});
    // The skin may lack either control, so each is checked separately.
    if (installing_precent_label_) installing_precent_label_->SetText(line.text);
    if (installing_progress_) installing_progress_->SetValue(line.bar);
  }
}

void InstallUI::OnClose(int code, bool& handled) {
  // The lock holds the user's close only: the window's own quit always ends it.
  if (closing_for_quit_) return;
  if (close_disabled_) {
    handled = true;
    return;
  }
  // Once the run is exiting, the close goes ahead with no box and no click report.
  if (exiting()) return;
  feedback::Params params;
  feedback::ReportClick(current_card_.card_id, "close_btn", params);
  if (!ConfirmQuit(current_card_.card_id)) {
    handled = true;
    return;
  }
  OnQuitConfirmed();
}

bool InstallUI::ConfirmQuit(const std::string& card) {
  const auto& configured = config::GlobalConfig().install_config.display_name;
  // The configured name appears only when the show-app-progress flag is set and a name is
  // configured. Flag clear, or no name, gives the default name.
  const std::string name = (config::GlobalConfig().ctrl_flags & config::kCtrlShowAppProgress) != 0 && configured
                               ? *configured
                               : std::string(kDefaultName);
  // Only the confirm answer, 1, counts as yes; any other result keeps the install going.
  return ShowBox("quit_install_card", u"退出安装", base::Utf8ToWide(fmt::format("确定要退出安装{}程序吗？", name)),
                 u"退出", u"取消") == 1;
}

int InstallUI::ShowBox(const std::string& card_id, const platform::WString& title, const platform::WString& content,
                       const platform::WString& confirm, const platform::WString& cancel) {
  return services_.message_box(
      {window_handle_.load(), card_id, current_card_.card_id, title, content, support_group_, confirm, cancel});
}

void InstallUI::Quit() {
  if (!OnUiThread()) {
    // The run's own quit may wait here for the task; the window goes out of sight first, and the
    // UI thread closes it.
    const ui::WindowHandle window = window_handle_.load();
    // The handle stays 0 until InitWindow stores it, and hiding is skipped until then.
    if (window != 0) ShowWindow(false);
    InstallWrapper::Quit();
    // With no window to receive it, this path ends in a log line only.
    if (!ui::PostMessage(window, QuitRequestMsg)) TLOG("quit request not posted: no window");
    return;
  }
  QuitWindow();
}

void InstallUI::QuitWindow() {
  ShowWindow(false);
  const config::GConfig& config = config::GlobalConfig();
  tool::auto_continue::RemoveContinueInstallTask(config.install_source, config.auto_continue_count, 1);
  if (services_.release_instance_mark) services_.release_instance_mark();
  InstallWrapper::Quit();
  // The flag is set before Close, so that OnClose passes this close through, past the lock and
  // without the confirmation box.
  closing_for_quit_ = true;
  Close(1);
  feedback::ReportCardExposureEnd({current_card_.card_id, current_card_.legacy});
}

void InstallUI::SetCloseDisabled(bool disable) {
  if (close_btn_) {
    close_btn_->SetVisible(!disable);
    close_btn_->SetEnabled(!disable);
  }
  close_disabled_ = disable;
  // Unlocking, a timer already armed, or a missing close button ends here. close_timer_armed_ is
  // never cleared in this file, so after the first timer fires, a later lock lasts until
  // SetCloseDisabled(false).
  if (!disable || close_timer_armed_ || !close_btn_) return;
  // A negative count clamps to 0, giving a 0 ms period; without a task the count is 1. For
  // example, 3 components give 60000 ms. The clamp to the uint32 maximum keeps the cast from
  // wrapping.
  const uint64_t components = has_task() ? static_cast<uint64_t>(std::max<int64_t>(component_count_, 0)) : 1;
  const uint64_t period = std::min<uint64_t>(components * kCloseLockPerComponentMs, std::numeric_limits<uint32_t>::max());
  SetTimer(close_btn_, kCloseTimerId, static_cast<uint32_t>(period));
  close_timer_armed_ = true;
}

intptr_t InstallUI::HandleCustomMessage(uint32_t message, uintptr_t wparam, intptr_t lparam, bool& handled) {
  OnCustomMessage(message, wparam, lparam, handled);
  return 0;
}

void InstallUI::Notify(ui::Notification& notification) {
  OnNotify(notification);
  // The timer is killed as it fires, so it unlocks the button once.
  if (notification.type == ui::kNotifyTimer && close_btn_ && notification.sender == close_btn_ &&
      notification.timer_id == kCloseTimerId) {
    close_btn_->SetVisible(true);
    close_btn_->SetEnabled(true);
    close_disabled_ = false;
    KillTimer(close_btn_, kCloseTimerId);
  }
  WindowBase::Notify(notification);
}

void InstallUI::OnClickAuthorizeOption() {
  if (!authorize_option_) return;
  // The reported value follows the same flipped state, so checking the option reports "enable".
  const bool authorized = !authorize_option_->IsSelected();
  UpdateMainButton(authorized);
  feedback::Params params = {{"setup", authorized ? "enable" : "disable"}};
  feedback::ReportClick("install_start_card", "authorize_option", params);
}

void InstallUI::OpenUserAgreement() {
  feedback::Params params;
  feedback::ReportClick("install_start_card", "terms_label", params);
  services_.open_page(base::Utf8ToWide(platform::SettingString("store_web_url", "https://127.0.0.1:17443") +
                                       "/vezk/webapp4/user_pact.html"));
}

void InstallUI::OpenPrivacyPolicy() {
  feedback::Params params;
  feedback::ReportClick("install_start_card", "terms_label", params);
  services_.open_page(
      base::Utf8ToWide(platform::SettingString("privacy_policy_url", "https://127.0.0.1:17443/docs/privacy-policy")));
}

platform::WString InstallUI::FormatByteSize(uint64_t bytes) {
  static constexpr struct {
    uint64_t from;
    const char* unit;
  } kUnits[] = {{1ull << 40, "TB"}, {1ull << 30, "GB"}, {1ull << 20, "MB"}, {1ull << 10, "KB"}};
  for (const auto& unit : kUnits) {
    // The units are checked from largest to smallest, so the first threshold met picks the unit.
    // For example, 1536 gives "1.50 KB", 1<<30 gives "1.00 GB", and 1023 falls through to "1023.00
    // B".
    if (bytes >= unit.from) {
      return base::Utf8ToWide(
          fmt::format("{:.2f} {}", static_cast<double>(bytes) / static_cast<double>(unit.from), unit.unit));
    }
  }
  return base::Utf8ToWide(fmt::format("{:.2f} B", static_cast<double>(bytes)));
}

}  // namespace wrapper
