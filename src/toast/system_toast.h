// The toast that the start of a run shows: two lines, long, with the default sound, every event
// of it ignored. The kit is set up once per process; a kit that does not set up shows nothing for
// the rest of the process.
#pragma once

#include "platform/core/wide_text.h"
#include "platform/toast/toast_kit.h"

namespace system_toast {

// Ignores whatever becomes of the toast.
class WinToastHandler : public platform::toast::IToastHandler {
 public:
  void ToastActivated() override {}
  void ToastActivated(int action_index) override {}
  void ToastDismissed(int reason) override {}
  void ToastFailed() override {}
};

// Callable from any thread.
void ShowToast(const platform::WString& first_line, const platform::WString& second_line);

// Puts `kit` (the session's when null) behind ShowToast and forgets the one-time set-up.
void UseToastKitForTesting(platform::toast::ToastKit* kit);

}  // namespace system_toast
