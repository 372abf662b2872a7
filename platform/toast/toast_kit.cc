/*
 * Shows toasts through libnotify. Its functions, and the GLib ones it needs, are looked up in
 * libnotify.so.4 the first time Notify is called. SessionKit guards its state with one mutex:
 * SetAppName stores the name that Initialize passes to notify_init, and Initialize checks that a
 * notification server answers. ShowToast builds, shows and releases a notification only after
 * that, handing the toast's handler to the notification's data. SessionToastKit returns the same
 * kit to every caller in the process.
 */
#include "platform/toast/toast_kit.h"

#include <libnotify/notify.h>

#include <mutex>

#include "platform/core/system_library.h"

namespace platform::toast {

namespace {

// The notification daemon's "long" toast stays about as long as the system's long one.
constexpr int kLongTimeoutMs = 25000;
constexpr char kDefaultSound[] = "message-new-instant";

// Destroy function for the notification's "handler" data; GLib calls it when that data is replaced
// or the notification is finalized, and it deletes the handler released into it.
void DeleteHandler(gpointer handler) { delete static_cast<IToastHandler*>(handler); }

// The notification library, and the toolkit under it, is bound when a toast is first wanted: most
// runs show none and should not map it.
struct NotifyApi {
  decltype(&::notify_init) init = nullptr;
  decltype(&::notify_is_initted) is_initted = nullptr;
  decltype(&::notify_get_server_info) get_server_info = nullptr;
  decltype(&::notify_notification_new) notification_new = nullptr;
  decltype(&::notify_notification_set_timeout) set_timeout = nullptr;
  decltype(&::notify_notification_set_hint) set_hint = nullptr;
  decltype(&::notify_notification_show) show = nullptr;
  decltype(&::g_variant_new_string) variant_new_string = nullptr;
  decltype(&::g_object_set_data_full) object_set_data_full = nullptr;
  decltype(&::g_object_unref) object_unref = nullptr;
  decltype(&::g_error_free) error_free = nullptr;
  decltype(&::g_free) free = nullptr;
  bool complete = false;
};

const NotifyApi& Notify() {
  // Bound once, on the first call, by this function-local static; complete is false when any
  // symbol was missing, and Initialize refuses to go on in that case.
  static const NotifyApi api = [] {
    // Static, so the library outlives this lambda and the pointers bound from it.
    static SystemLibrary library("libnotify.so.4");
    NotifyApi n;
    library.Bind(n.init, "notify_init");
    library.Bind(n.is_initted, "notify_is_initted");
    library.Bind(n.get_server_info, "notify_get_server_info");
    library.Bind(n.notification_new, "notify_notification_new");
    library.Bind(n.set_timeout, "notify_notification_set_timeout");
    library.Bind(n.set_hint, "notify_notification_set_hint");
    library.Bind(n.show, "notify_notification_show");
    library.Bind(n.variant_new_string, "g_variant_new_string");
    library.Bind(n.object_set_data_full, "g_object_set_data_full");
    library.Bind(n.object_unref, "g_object_unref");
    library.Bind(n.error_free, "g_error_free");
    library.Bind(n.free, "g_free");
    n.complete = library.complete();
    return n;
  }();
  return api;
}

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
    const NotifyApi& notify = Notify();
    if (!notify.complete) return false;
    // notify_init runs at most once per process; when it has already run, the name set now is not
    // passed on.
    if (!notify.is_initted() && !notify.init(app_name_.c_str())) return false;
    char* name = nullptr;
    // Asking for the server's information shows that a notification service answers; only the name
    // is requested, and it is freed right away.
    if (!notify.get_server_info(&name, nullptr, nullptr, nullptr)) return false;
    notify.free(name);
    initialized_ = true;
    return true;
  }

  int64_t ShowToast(const ToastTemplate& toast, std::unique_ptr<IToastHandler> handler) override {
    std::lock_guard lock(mutex_);
    if (!initialized_) return -1;
    const std::string first = Utf16ToUtf8(toast.first_line);
    const std::string second = Utf16ToUtf8(toast.second_line);
    const NotifyApi& notify = Notify();
    NotifyNotification* note = notify.notification_new(first.c_str(), second.c_str(), nullptr);
    // kLong maps to 25 seconds; kShort leaves the server's default expiry.
    notify.set_timeout(note, toast.duration == ToastDuration::kLong ? kLongTimeoutMs : NOTIFY_EXPIRES_DEFAULT);
    notify.set_hint(note, "sound-name", notify.variant_new_string(kDefaultSound));
    // A notification is a GObject; the checked cast would call into the toolkit unbound.
    notify.object_set_data_full(reinterpret_cast<GObject*>(note), "handler", handler.release(), DeleteHandler);
    GError* error = nullptr;
    const bool shown = notify.show(note, &error);
    if (error) notify.error_free(error);
    notify.object_unref(note);
    // Ids count up from 1 under the mutex; a failed show uses no id.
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
