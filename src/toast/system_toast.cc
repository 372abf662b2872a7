/*
 * Shows a toast through a ToastKit, by default the session's, setting the kit up on the first
 * ShowToast under one mutex. The set-up result is remembered, so after a failed Initialize every
 * later call only logs until a test swaps the kit.
 */
#include "src/toast/system_toast.h"

#include <fmt/format.h>

#include <memory>
#include <mutex>

#include "base/log.h"
#include "base/text_conv.h"

namespace system_toast {

namespace {

constexpr char kDisplayName[] = "QuillonTessaro";

std::mutex g_mutex;
platform::toast::ToastKit* g_kit = nullptr;  // under g_mutex; null: the session's
bool g_set_up = false;                       // under g_mutex
bool g_toast_ready = false;                  // under g_mutex

// Called only with g_mutex held, so the chosen kit cannot change between the set-up calls and the
// ShowToast that follows.
platform::toast::ToastKit& Kit() { return g_kit ? *g_kit : platform::toast::SessionToastKit(); }

void InitWinToast() {
  const platform::WString name = base::Utf8ToWide(fmt::format("{}安装器", kDisplayName));
  Kit().SetAppName(name);
  Kit().SetAppUserModelId(name);
  g_toast_ready = Kit().Initialize();
}

}  // namespace

void ShowToast(const platform::WString& first_line, const platform::WString& second_line) {
  std::lock_guard lock(g_mutex);
  if (!g_set_up) {
    g_set_up = true;
    InitWinToast();
  }
  if (!g_toast_ready) {
    TLOG("WinToast::initialize fail");
    return;
  }
  platform::toast::ToastTemplate toast{first_line, second_line, platform::toast::ToastDuration::kLong};
  // A negative result from the kit counts as failure; the handler goes to the kit together with
  // the toast.
  if (Kit().ShowToast(toast, std::make_unique<WinToastHandler>()) < 0) TLOG("showToast fail");
}

void UseToastKitForTesting(platform::toast::ToastKit* kit) {
  std::lock_guard lock(g_mutex);
  g_kit = kit;
  g_set_up = false;
  g_toast_ready = false;
}

}  // namespace system_toast
