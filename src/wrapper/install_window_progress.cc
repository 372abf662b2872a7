// What the window's flow draws: the progress line and its failure text, the boxes the flow opens,
// the completion card, and the user's confirmed quit, which the flow settles.
#include "base/log.h"
#include "src/wrapper/install_window.h"

namespace wrapper {

namespace {

constexpr uint32_t kProgressTextColor = 0xFFBDBCBF;  // the skin's own colour for the line
constexpr uint32_t kFailureTextColor = 0xFFFF3F3F;

}  // namespace

void InstallWindow::OnInstallCtrl(const impl::InstallEvent& event) {
  // After a quit the window is going: a completion queued behind it launches nothing more.
  if (event.code == impl::kInstStatusComplete && exiting()) return;
  // The close button's lock lasts 20 s for each component the install start announced.
  if (event.code == impl::kInstStatusInstallStart && event.component_count) component_count_ = *event.component_count;
  flow_.OnInstallCtrl(event);
}

void InstallWindow::ShowProgress(const platform::WString& text, std::optional<int> bar) {
  if (installing_precent_label_) {
    installing_precent_label_->SetText(text);
    installing_precent_label_->SetTextColor(kProgressTextColor);
  }
  if (bar && installing_progress_) installing_progress_->SetValue(*bar);
}

void InstallWindow::ShowFailure(const platform::WString& text) {
  if (!installing_precent_label_) return;
  installing_precent_label_->SetText(text);
  installing_precent_label_->SetTextColor(kFailureTextColor);
}

void InstallWindow::ShowMessageBox(const MessageBoxSpec& box) {
  if (box.over_window) {
    ShowBox(box.card, box.title, box.content, box.confirm, box.cancel);
    return;
  }
  services_.message_box(
      {0, box.card, "none_card", box.title, box.content, common::BuiltInSupportGroup(), box.confirm, box.cancel});
}

void InstallWindow::ShowCompletionCard() { SwitchCard(current_card_.card_id, "install_complete_card", false); }

std::function<void()> InstallWindow::CompletionCardPoster() {
  // The gate, not the window: the wait for the store's client may outlive the window.
  return [gate = gate_] {
    if (!gate->PostWhenReady(ShowCompleteCardMsg)) TLOG("completion card not posted: the window has gone");
  };
}

void InstallWindow::OnQuitConfirmed() {
  if (RollsBackFirstInstall()) {
    TLOG("on close. try do uninstall");
    RollBack();
  }
  flow_.HandOverOnClose();
  Quit();
}

}  // namespace wrapper
