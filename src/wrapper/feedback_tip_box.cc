/*
 * Show builds the box on the stack, creates its window over the parent, stores the support group,
 * and returns whatever close code the modal loop ends with. InitWindow looks up the three buttons
 * and the diagnosis option in the skin, and Notify matches click senders against them. Joining and
 * the forum each close with their own code, read the option, pass it to the help action, and
 * report it as "setup".
 */
#include "src/wrapper/feedback_tip_box.h"

#include "ui/notification.h"

namespace wrapper {

namespace {

constexpr char kFeedbackTipCard[] = "install_feedback_tip_card";

// "setup" of a click: whether the diagnosis goes with it.
feedback::Params SetupParams(bool with_diagnosis) { return {{"setup", with_diagnosis ? "enable" : "disable"}}; }

}  // namespace

FeedbackTipBox::FeedbackTipBox(std::string source_card_id) : InstallerBox(kFeedbackTipCard, std::move(source_card_id)) {}

int FeedbackTipBox::Show(uint64_t parent_window, const std::string& source_card_id, const common::SupportGroup& group) {
  FeedbackTipBox box(source_card_id);
  // When the window cannot be made, the modal loop never runs and the frame's close code is
  // returned.
  if (!box.CreateOver(parent_window)) return ui::kFrameCloseCode;
  box.support_group_ = group;
  return box.RunModal();
}

void FeedbackTipBox::InitWindow() {
  InstallerBox::InitWindow();
  close_btn_ = FindControl("close_btn");
  joinkx_btn_ = FindControl("joinkx_btn");
  forum_btn_ = FindControl("forum_btn");
  diagnosis_option_ = FindControl<ui::Option>("diagnosis_option");
}

void FeedbackTipBox::Notify(ui::Notification& notification) {
  if (notification.type == ui::kNotifyClick && notification.sender != nullptr) {
    if (notification.sender == close_btn_) {
      Close(kClosed);
      ReportClick("close_btn");
    } else if (notification.sender == joinkx_btn_) {
      OnClickJoinGroup();
    } else if (notification.sender == forum_btn_) {
      OnClickForum();
    }
  }
  // The base class sees every notification, including the clicks handled above.
  InstallerBox::Notify(notification);
}

void FeedbackTipBox::OnClickJoinGroup() {
  Close(kJoined);
  const bool with_diagnosis = DiagnosisChosen();
  CurrentBoxHelpActions().open_url_with_diagnosis(support_group_.link, with_diagnosis);
  ReportClick("joinkx_btn", SetupParams(with_diagnosis));
}

void FeedbackTipBox::OnClickForum() {
  Close(kForum);
  const bool with_diagnosis = DiagnosisChosen();
  CurrentBoxHelpActions().open_feedback_page(with_diagnosis);
  ReportClick("forum_btn", SetupParams(with_diagnosis));
}

// A skin without the option counts as unticked, so the link and the page open without the
// diagnosis.
bool FeedbackTipBox::DiagnosisChosen() const { return diagnosis_option_ != nullptr && diagnosis_option_->IsSelected(); }

}  // namespace wrapper
