// The installer's small modal message box: tips, refusals, failures and the quit question.
#pragma once

#include <cstdint>
#include <string>

#include "common/data/feedback_config_fetcher.h"
#include "platform/core/wide_text.h"
#include "src/wrapper/installer_box.h"

namespace wrapper {

class TinyMessageBox : public InstallerBox {
 public:
  // Close codes.
  static constexpr int kConfirmed = 1;
  static constexpr int kCancelled = 2;
  static constexpr int kClosed = 8;

  // Shows the box modally over `parent_window` (0: none) and reports its exposure under the two
  // card ids. An empty button text hides that button; without a cancel text the confirm button
  // stands alone at the right. The close code: kConfirmed, kCancelled or kClosed (0 when no window
  // could be made). Confirming tells the store SDK that the install is cancelled.
  static int Show(uint64_t parent_window, const std::string& card_id, const std::string& source_card_id,
                  const platform::WString& title, const platform::WString& text, const common::SupportGroup& group,
                  const platform::WString& confirm, const platform::WString& cancel);

  std::string GetWindowClassName() const override { return "velmora_install_messagebox"; }
  std::string GetSkinFile() const override { return "velmor_install_messagebox.xml"; }
  void InitWindow() override;
  void Notify(ui::Notification& notification) override;

 private:
  TinyMessageBox(std::string card_id, std::string source_card_id)
      : InstallerBox(std::move(card_id), std::move(source_card_id)) {}
  void OnConfirm();

  ui::Control* close_btn_ = nullptr;
  ui::Control* confirm_btn_ = nullptr;
  ui::Control* cancel_btn_ = nullptr;
  ui::Control* title_label_ = nullptr;
  ui::Control* content_label_ = nullptr;
  ui::Control* feedback_icon_ = nullptr;
  ui::Control* feedback_label_ = nullptr;
};

// The built-in support chat group (settings.json "support_group_number" and "support_group_link").
common::SupportGroup GetSupportGroup();

}  // namespace wrapper
