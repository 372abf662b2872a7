/*
 * Implements WindowBase as a thin front over its WindowCore. Placing, captions, icons, timers and
 * modal runs forward directly, while showing, minimising and raising go through OnWindowThread and
 * closing through the window table, so that other threads reach the window's UI thread.
 */
#include "ui/window_base.h"

#include <cairo.h>

#include "base/log.h"
#include "platform/files/file_ops.h"
#include "ui/icons.h"
#include "ui/ui_thread.h"
#include "ui/window_core.h"
#include "ui/window_handles.h"
#include "ui/window_table.h"

namespace ui {
namespace {

// Runs `work` on the window's UI thread: at once when called there, else through its queue.
void OnWindowThread(WindowHandle handle, const std::function<void(WindowCore&)>& work) {
  // A non-null find means this thread owns the window, so the work runs synchronously.
  if (WindowCore* window = window_table::FindOnThisThread(handle)) {
    work(*window);
    return;
  }
  // The task captures the handle, not the core, and looks the window up again when it runs, so a
  // window destroyed before then is skipped.
  window_table::Post(handle, Task{[handle, work] {
                       if (WindowCore* window = window_table::FindOnThisThread(handle)) work(*window);
                     }});
}

}  // namespace

WindowBase::WindowBase() : core_(std::make_unique<WindowCore>(*this)) {}

WindowBase::~WindowBase() {
  // Only a window that was made and still lives needs tearing down; OnClose is not called here.
  if (core_->created() && !core_->destroyed()) {
    // Destruction away from the owning thread is logged but still proceeds.
    if (window_table::FindOnThisThread(core_->handle()) == nullptr) {
      TLOG("window {} ended on a thread that is not its own", core_->handle());
    }
    core_->Destroy();
  }
}

void WindowBase::Notify(Notification& notification) {}

bool WindowBase::Create(WindowHandle owner, std::u16string_view caption, const WindowPlacement& placement) {
  return core_->Create(owner, caption, placement);
}

void WindowBase::CenterWindow() { core_->CenterWindow(); }

void WindowBase::ResizeClient(int width, int height) { core_->Resize(width, height); }

Size WindowBase::GetClientSize() const { return {core_->bounds().width, core_->bounds().height}; }

Point WindowBase::GetPosition() const { return {core_->bounds().x, core_->bounds().y}; }

void WindowBase::SetCaption(std::u16string_view caption) { core_->SetCaption(caption); }

bool WindowBase::SetIcons(std::string_view icon_bytes) {
  // DecodeIcons gives nothing for bytes that are neither PNG nor .ico.
  std::optional<IconSet> icons = DecodeIcons(icon_bytes);
  if (!icons) {
    TLOG("window {}: icon of {} bytes is neither PNG nor .ico", core_->handle(), icon_bytes.size());
    return false;
  }
  return core_->SetIcons(*icons);
}

bool WindowBase::SetIconsFromFile(std::u16string_view windows_path) {
  std::string bytes;
  const uint32_t error = platform::ReadWholeFile(windows_path, &bytes);
  // A nonzero platform error code means the file could not be read; it is logged and no icon is
  // set.
  if (error != 0) {
    TLOG("window {}: icon file {} unreadable, error {}", core_->handle(), platform::Utf16ToUtf8(windows_path), error);
    return false;
  }
  return SetIcons(bytes);
}

void WindowBase::ShowWindow(bool show) {
  OnWindowThread(core_->handle(), [show](WindowCore& window) { window.Show(show); });
}

void WindowBase::Minimize() {
  OnWindowThread(core_->handle(), [](WindowCore& window) { window.Minimize(); });
}

void WindowBase::BringToFront() {
  OnWindowThread(core_->handle(), [](WindowCore& window) { window.BringToFront(); });
}

void WindowBase::Close(int code) {
  const WindowHandle handle = core_->handle();
  // Unlike OnWindowThread, this always goes through window_table::Post even on the UI thread, so
  // OnClose runs from the thread's queue rather than inside the caller.
  window_table::Post(handle, Task{[handle, code] {
                       if (WindowCore* window = window_table::FindOnThisThread(handle)) window->HandleClose(code);
                     }});
}

bool WindowBase::IsVisible() const { return core_->visible(); }

int WindowBase::ShowModal() { return core_->ShowModal(); }

void WindowBase::Destroy() { core_->Destroy(); }

bool WindowBase::IsDestroyed() const { return core_->destroyed(); }

WindowHandle WindowBase::GetHandle() const { return core_->handle(); }

WindowHandle WindowBase::GetOwner() const { return core_->owner(); }

Control* WindowBase::FindControl(std::string_view name) const {
  // Before Create there is no control tree, so the lookup gives null.
  return core_->created() ? core_->root().FindByName(name) : nullptr;
}

bool WindowBase::SetTimer(Control* control, uint32_t id, uint32_t period_ms) {
  return core_->SetTimer(control, id, period_ms);
}

void WindowBase::KillTimer(Control* control, uint32_t id) { core_->KillTimer(control, id); }

bool WindowBase::Screenshot(const std::string& png_path) {
  Surface frame = core_->Snapshot();
  // No surface means the window is not made, is already destroyed, or its frame could not be
  // drawn.
  if (frame == nullptr) return false;
  const cairo_status_t status = cairo_surface_write_to_png(frame.get(), png_path.c_str());
  if (status != CAIRO_STATUS_SUCCESS) {
    TLOG("screenshot of window {} to {} failed: {}", core_->handle(), png_path, cairo_status_to_string(status));
  }
  return status == CAIRO_STATUS_SUCCESS;
}

}  // namespace ui
