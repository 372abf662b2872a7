#include "src/wrapper/tiny_message_box.h"

#include "base/log.h"
#include "base/text_conv.h"

int TinyMessageBox::Show(uint64_t parent_window, const std::string& card_id, const std::string& source_card_id,
                         const platform::WString& title, const platform::WString& text, const SupportGroup& group,
                         const platform::WString& confirm, const platform::WString& cancel) {
  TLOG("message box not built yet; card:{} title:{} text:{}", card_id, WideToUtf8(title), WideToUtf8(text));
  return 0;
}

SupportGroup GetSupportGroup() { return BuiltInSupportGroup(); }
