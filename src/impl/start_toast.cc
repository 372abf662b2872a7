/*
 * Keeps the plugged-in toast shower under a mutex. ShowStartToast copies it under the lock and
 * calls the copy outside it, so the shower runs without the lock held and may itself call
 * SetToastShower.
 */
#include "src/impl/start_toast.h"

#include <mutex>

#include "base/log.h"

namespace impl {

namespace {

std::mutex g_mutex;
ToastShower g_shower;  // under g_mutex

}  // namespace

void SetToastShower(ToastShower shower) {
  std::lock_guard lock(g_mutex);
  g_shower = std::move(shower);
}

void ShowStartToast() {
  ToastShower shower;
  {
    std::lock_guard lock(g_mutex);
    shower = g_shower;
  }
  if (!shower) {
    TLOG("no toast kit plugged in");
    return;
  }
  shower(u"QuillonTessaro开始下载", u"QuillonTessaro将为您在电脑上启动手机软件，请稍候");
}

}  // namespace impl
