// The installer's small modal message box.
#pragma once

#include <cstdint>
#include <string>

#include "common/data/feedback_config_fetcher.h"
#include "platform/core/wide_text.h"

class TinyMessageBox {
 public:
  // Shows the box modally over `parent_window` (0: none) and reports its exposure under the two
  // card ids; an empty `cancel` shows no cancel button. The result is the button pressed.
  // The box is not built yet: this only logs and answers 0.
  static int Show(uint64_t parent_window, const std::string& card_id, const std::string& source_card_id,
                  const platform::WString& title, const platform::WString& text, const SupportGroup& group,
                  const platform::WString& confirm, const platform::WString& cancel);
};

// The built-in support chat group (settings.json "support_group_number" and "support_group_link").
SupportGroup GetSupportGroup();
