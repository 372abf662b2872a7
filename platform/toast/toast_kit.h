// Toast notifications of the desktop session: the process-wide kit that shows them through the
// session's notification service, where one runs. Without a service the kit does not initialise.
#pragma once

#include <memory>

#include "platform/core/wide_text.h"

namespace platform::toast {

// Told what becomes of a shown toast. The kit owns it for as long as the toast lives.
class IToastHandler {
 public:
  virtual ~IToastHandler() = default;
  virtual void ToastActivated() = 0;
  virtual void ToastActivated(int action_index) = 0;
  virtual void ToastDismissed(int reason) = 0;
  virtual void ToastFailed() = 0;
};

enum class ToastDuration { kShort, kLong };

// Two text lines, no image, with the session's default notification sound.
struct ToastTemplate {
  WString first_line;
  WString second_line;
  ToastDuration duration = ToastDuration::kShort;
};

class ToastKit {
 public:
  virtual ~ToastKit() = default;
  virtual void SetAppName(const WString& name) = 0;
  virtual void SetAppUserModelId(const WString& id) = 0;
  // True when the session's notification service answers.
  virtual bool Initialize() = 0;
  // The toast's id, or -1 when it was not shown.
  virtual int64_t ShowToast(const ToastTemplate& toast, std::unique_ptr<IToastHandler> handler) = 0;
};

// The kit of the session's notification service.
ToastKit& SessionToastKit();

}  // namespace platform::toast
