#include "platform/toast/toast_kit.h"

#include <libnotify/notify.h>

#include <mutex>

namespace platform::toast {

namespace {

// The notification daemon's "long" toast stays about as long as the system's long one.
constexpr int kLongTimeoutMs = 25000;
constexpr char kDefaultSound[] = "message-new-instant";

void DeleteHandler(gpointer handler) { delete static_cast<IToastHandler*>(handler); }

class SessionKit final : public ToastKit {
 public:
  void SetAppName(const WString& name) override {
    std::lock_guard lock(mutex_);
    app_name_ = Utf16ToUtf8(name);
  }
  // The session's service knows an application by its name alone.
  void SetAppUserModelId(const WString& id) override {}

  bool Initialize() override {
    std::lock_guard lock(mutex_);
    if (!notify_is_initted() && !notify_init(app_name_.c_str())) return false;
    char* name = nullptr;
    if (!notify_get_server_info(&name, nullptr, nullptr, nullptr)) return false;
    g_free(name);
    initialized_ = true;
    return true;
  }

  int64_t ShowToast(const ToastTemplate& toast, std::unique_ptr<IToastHandler> handler) override {
    std::lock_guard lock(mutex_);
    if (!initialized_) return -1;
    const std::string first = Utf16ToUtf8(toast.first_line);
    const std::string second = Utf16ToUtf8(toast.second_line);
    NotifyNotification* note = notify_notification_new(first.c_str(), second.c_str(), nullptr);
    notify_notification_set_timeout(note, toast.duration == ToastDuration::kLong ? kLongTimeoutMs
                                                                                 : NOTIFY_EXPIRES_DEFAULT);
    notify_notification_set_hint(note, "sound-name", g_variant_new_string(kDefaultSound));
    g_object_set_data_full(G_OBJECT(note), "handler", handler.release(), DeleteHandler);
    GError* error = nullptr;
    const bool shown = notify_notification_show(note, &error);
    if (error) g_error_free(error);
    g_object_unref(note);
    return shown ? ++last_id_ : -1;
  }

 private:
  std::mutex mutex_;
  std::string app_name_;
  bool initialized_ = false;
  int64_t last_id_ = 0;
};

}  // namespace

ToastKit& SessionToastKit() {
  static SessionKit kit;
  return kit;
}

}  // namespace platform::toast
