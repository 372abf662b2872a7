/*
 * Builds, fills and runs the small message box in one static call. Show makes the window, and
 * InitWindow looks up its named controls from the skin. Show then sets the texts and hides each
 * button whose text is empty before the modal run. Notify maps clicks to close codes and reports
 * each click, and confirming also sends a cancel_install state packet to the SDK. A control the
 * skin lacks stays null and is passed over wherever the box touches it.
 */
#include "src/wrapper/tiny_message_box.h"

#include "ipc/ipc_send.h"
#include "src/config/global_config.h"
#include "src/tool/installer_state.h"
#include "ui/notification.h"

namespace wrapper {

namespace {

// The lone confirm button's left margin: it then ends where the cancel button of a pair ends.
constexpr ui::Edges kLoneConfirmPadding{196, 0, 0, 0};

// A control the skin lacks is skipped.
void SetTextOf(ui::Control* control, const platform::WString& text) {
  if (control != nullptr) control->SetText(text);
}

}  // namespace

int TinyMessageBox::Show(uint64_t parent_window, const std::string& card_id, const std::string& source_card_id,
                         const platform::WString& title, const platform::WString& text,
                         const common::SupportGroup& group, const platform::WString& confirm,
                         const platform::WString& cancel) {
  TinyMessageBox box(card_id, source_card_id);
  // No window means no modal run, and the box is destroyed with its exposure end reported.
  if (!box.CreateOver(parent_window)) return ui::kFrameCloseCode;
  SetTextOf(box.title_label_, title);
  SetTextOf(box.content_label_, text);
  if (box.confirm_btn_ != nullptr) {
    if (confirm.empty()) {
      box.confirm_btn_->SetVisible(false);
    } else {
      box.confirm_btn_->SetText(confirm);
    }
  }
  if (box.cancel_btn_ != nullptr) {
    if (cancel.empty()) {
      box.cancel_btn_->SetVisible(false);
      // The margin is set only when the cancel button is hidden and a confirm button exists.
      if (box.confirm_btn_ != nullptr) box.confirm_btn_->SetPadding(kLoneConfirmPadding);
    } else {
      box.cancel_btn_->SetText(cancel);
    }
  }
  // Set before the run so the feedback clicks open this group's link.
  box.support_group_ = group;
  return box.RunModal();
}

void TinyMessageBox::InitWindow() {
  InstallerBox::InitWindow();
  close_btn_ = FindControl("close_btn");
  confirm_btn_ = FindControl("confirm_btn");
  cancel_btn_ = FindControl("cancel_btn");
  title_label_ = FindControl("title_label");
  content_label_ = FindControl("content_label");
  feedback_icon_ = FindControl("feedback_icon");
  feedback_label_ = FindControl("feedback_label");
}

void TinyMessageBox::Notify(ui::Notification& notification) {
  if (notification.type == ui::kNotifyClick && notification.sender != nullptr) {
    ui::Control* sender = notification.sender;
    if (sender == close_btn_) {
      // Each clicked button is then disabled so it cannot be clicked again while the box closes.
      Close(kClosed);
      ReportClick("close_btn");
      close_btn_->SetEnabled(false);
    } else if (sender == confirm_btn_) {
      OnConfirm();
      confirm_btn_->SetEnabled(false);
    } else if (sender == cancel_btn_) {
      Close(kCancelled);
      ReportClick("cancel_btn");
      cancel_btn_->SetEnabled(false);
    } else if (sender == feedback_icon_ || sender == feedback_label_) {
      // The feedback icon and label both open the support link with a diagnosis and report under
      // their own control name.
      CurrentBoxHelpActions().open_url_with_diagnosis(support_group_.link, true);
      ReportClick(sender->name());
    }
  }
  // Every notification, handled or not, still reaches the base window.
  InstallerBox::Notify(notification);
}

void TinyMessageBox::OnConfirm() {
  Close(kConfirmed);
  ReportClick("confirm_btn");
  // Whatever the box asked, its confirmation tells the SDK that the install is cancelled; a missing
  // SDK is no failure of the box.
  const auto packet =
      tool::MakeInstallerStatePacket({"cancel_install", config::GlobalConfig().sdk_product, std::nullopt});
  // The same packet goes out once with each value of ipc::Send's second argument.
  ipc::Send(packet, true);
  ipc::Send(packet, false);
}

// Always the built-in group, whatever may have been fetched.
common::SupportGroup GetSupportGroup() { return common::BuiltInSupportGroup(); }

}  // namespace wrapper
