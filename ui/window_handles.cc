/*
 * Gets window handles from the machine-wide registry and wires each registered window's remote
 * posts to PostFromAnotherProcess. When registration fails, it falls back to handles that only
 * this process knows.
 */
#include "ui/window_handles.h"

#include <atomic>

#include "base/log.h"
#include "ui/post_message.h"
#include "ui/window_registry.h"

namespace ui {
namespace {

constexpr WindowHandle kLocalHandleBit = 0x80000000u;

}  // namespace

WindowHandle AcquireHandle(std::string_view class_name, const std::set<uint32_t>& accepted, bool* registered) {
  platform::Result<WindowHandle> handle = WindowRegistry::Instance().Register(
      class_name, accepted, [](WindowHandle window, uint32_t message) { PostFromAnotherProcess(window, message); });
  *registered = handle.ok();
  if (handle.ok()) return *handle;
  static std::atomic<WindowHandle> next_local{1};
  // The counter is masked below the top bit, so the first fallback handle is 0x80000001.
  const WindowHandle local = kLocalHandleBit | (next_local++ & ~kLocalHandleBit);
  TLOG("window of class {} not registered ({}); other processes cannot reach it", std::string(class_name),
       handle.Text());
  return local;
}

void ReleaseHandle(WindowHandle handle, bool registered) {
  if (registered) WindowRegistry::Instance().Unregister(handle);
}

bool PostRemote(WindowHandle handle, uint32_t message) {
  // Process-only handles are refused without asking the registry.
  if ((handle & kLocalHandleBit) != 0) return false;
  platform::Result<> posted = WindowRegistry::Instance().PostRemote(handle, message);
  if (!posted.ok()) TLOG("post of message {} to window {} failed: {}", message, handle, posted.Text());
  return posted.ok();
}

}  // namespace ui
