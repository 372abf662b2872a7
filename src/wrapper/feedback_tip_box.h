// The feedback box of the installing card: join the support channel or go to the forum, with the
// diagnosis copied when its option is ticked.
#pragma once

#include <cstdint>
#include <string>

#include "common/data/feedback_config_fetcher.h"
#include "src/wrapper/installer_box.h"
#include "ui/option.h"

namespace wrapper {

class FeedbackTipBox : public InstallerBox {
 public:
  // Close codes.
  static constexpr int kJoined = 1;
  static constexpr int kForum = 2;
  static constexpr int kClosed = 8;

  // Shows the box modally over `parent_window` (0: none), its exposure reported under
  // "install_feedback_tip_card" and `source_card_id`. The close code: kJoined, kForum or kClosed (0
  // when no window could be made).
  static int Show(uint64_t parent_window, const std::string& source_card_id, const common::SupportGroup& group);

  std::string GetWindowClassName() const override { return "velmora_install_feedback_box"; }
  std::string GetSkinFile() const override { return "velmor_install_feedback_box.xml"; }
  void InitWindow() override;
  void Notify(ui::Notification& notification) override;

 private:
  explicit FeedbackTipBox(std::string source_card_id);
  void OnClickJoinGroup();
  void OnClickForum();
  bool DiagnosisChosen() const;

  ui::Control* close_btn_ = nullptr;
  ui::Control* joinkx_btn_ = nullptr;
  ui::Control* forum_btn_ = nullptr;
  ui::Option* diagnosis_option_ = nullptr;
};

}  // namespace wrapper
