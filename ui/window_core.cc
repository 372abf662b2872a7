/*
 * Carries out what a WindowBase asks. Create loads the skin, makes the native window through the
 * thread's backend, and takes a handle and a table entry before InitWindow; Destroy undoes this,
 * owned windows first. Native mouse events become hot, pushed and activated controls, and
 * ShowModal disables the owner through a counter while the thread loop runs. Layout and frame are
 * redone lazily through two dirty flags, and timers live in the virtual clock's set or the
 * thread's real set, as the backend chooses.
 */
#include "ui/window_core.h"

#include <algorithm>

#include "base/log.h"
#include "platform/core/wide_text.h"
#include "ui/frame_painter.h"
#include "ui/test_control.h"
#include "ui/ui_thread.h"
#include "ui/virtual_clock.h"
#include "ui/window_handles.h"
#include "ui/window_table.h"

namespace ui {
namespace {

// A window whose skin gives no size and whose creator gives none either.
constexpr Size kFallbackSize{400, 300};

// Overlap of two rectangles, zero-sized when they miss. For example, {0,0,100,100} and
// {50,80,100,100} give {50,80,50,20}.
Rect Intersect(const Rect& a, const Rect& b) {
  const int x = std::max(a.x, b.x);
  const int y = std::max(a.y, b.y);
  return {x, y, std::max(0, std::min(a.right(), b.right()) - x), std::max(0, std::min(a.bottom(), b.bottom()) - y)};
}

bool InTree(const Control* control, const Control* root) {
  while (control != nullptr && control != root) control = control->parent();
  return control == root;
}

}  // namespace

WindowCore::WindowCore(WindowBase& window) : window_(window) {}

WindowCore::~WindowCore() = default;

bool WindowCore::Create(WindowHandle owner, std::u16string_view caption, const WindowPlacement& placement) {
  const std::string class_name = window_.GetWindowClassName();
  if (created_) {
    TLOG("window of class {} made twice; the second making does nothing", class_name);
    return false;
  }
  // Where the environment asks for it, the process's windows can be driven from outside from its
  // first window on.
  StartTestControlFromEnvironment();
  // The window belongs to the thread that creates it; ShowModal and the table lookups rely on
  // that.
  thread_ = &UiThread::Current();
  if (owner != 0) {
    if (window_table::FindOnThisThread(owner) != nullptr) {
      owner_ = owner;
    } else {
      TLOG("window of class {}: owner {} is no window of this thread; it has no owner", class_name, owner);
    }
  }
  skin_ = LoadSkin(window_.GetSkinFile());
  skin_.root->AttachHost(this);
  Size size = placement.size.value_or(skin_.frame.size);
  // A size with a zero or negative side, whether from the placement or the skin, falls back to 400
  // by 300.
  if (size.width <= 0 || size.height <= 0) size = kFallbackSize;

  backend_ = &thread_->AttachWindow(this);
  caption_ = caption;
  const Rect work = backend_->WorkArea();
  // Without a position the window is centred on the work area. For example, an area of
  // {0,0,1920,1040} and a size of 400x300 give {760,370}.
  const Point position = placement.position.value_or(
      Point{work.x + (work.width - size.width) / 2, work.y + (work.height - size.height) / 2});
  bounds_ = {position.x, position.y, size.width, size.height};
  native_ = backend_->CreateNativeWindow(*this, caption_, bounds_);
  if (native_ == nullptr) {
    TLOG("window of class {}: the {} backend made no window", class_name, backend_->name());
    // Failure undoes only the thread attach, since no handle or table entry exists yet, and
    // created_ stays false.
    thread_->DetachWindow(this);
    return false;
  }
  std::set<uint32_t> accepted = window_.AcceptedRemoteMessages();
  // Every window takes kBringToFrontMessage from other processes, whatever the derived window
  // lists.
  accepted.insert(kBringToFrontMessage);
  handle_ = AcquireHandle(class_name, accepted, &registered_);
  window_table::Add(handle_, this, thread_->queue(),
                    WindowSummary{handle_, class_name, caption_, false, false, size.width, size.height});
  // created_ is set before InitWindow so that the calls it makes, such as SetTimer, which refuse
  // an unmade window, work there.
  created_ = true;
  window_.InitWindow();
  EnsureLayout();
  return true;
}

void WindowCore::Destroy() {
  if (!created_ || destroyed_) return;
  // Set first so that a second Destroy, reached from owned windows or the hooks below, returns at
  // once.
  destroyed_ = true;
  // Owned windows go first, as their owner's end is theirs.
  const std::vector<WindowCore*> windows = thread_->windows();
  for (WindowCore* other : windows) {
    if (other != this && other->owner_ == handle_) other->Destroy();
  }
  thread_->real_timers().KillWindow(handle_);
  virtual_clock::Timers().KillWindow(handle_);
  window_table::Remove(handle_);
  ReleaseHandle(handle_, registered_);
  // Messages still queued for this handle are taken out and handed to OnDiscardedMessage instead
  // of being delivered.
  for (Task& pending : thread_->queue()->TakeMessagesOf(handle_)) {
    window_.OnDiscardedMessage(pending.message, pending.wparam, pending.lparam);
  }
  native_.reset();
  thread_->DetachWindow(this);
  visible_ = false;
  hot_ = pressed_ = nullptr;
}

void WindowCore::HandleClose(int code) {
  if (!created_ || destroyed_) return;
  bool handled = false;
  window_.OnClose(code, handled);
  // OnClose may have destroyed the window itself; in that case the close code is not recorded.
  if (handled || destroyed_) return;
  close_code_ = code;
  Destroy();
}

int WindowCore::ShowModal() {
  if (!created_ || destroyed_ || !thread_->queue()->IsOwnerThread()) {
    TLOG("modal run of a window that is not made, gone, or of another thread");
    return -1;
  }
  // A counter rather than a flag lets nested modal children each disable the owner. The owner's
  // hover and press are dropped so that no button stays lit or pushed.
  if (WindowCore* owner = window_table::FindOnThisThread(owner_)) {
    ++owner->disabled_by_modal_;
    owner->SetHotControl(nullptr);
    if (owner->pressed_ != nullptr) owner->pressed_->SetPushed(false);
    owner->pressed_ = nullptr;
  }
  ++modal_runs_;
  Show(true);
  // Blocks in the thread's loop, which keeps running every window's tasks and timers, until this
  // window is destroyed.
  thread_->RunUntil([this] { return destroyed_; });
  --modal_runs_;
  // Looked up again, since the owner may have been destroyed during the run.
  if (WindowCore* owner = window_table::FindOnThisThread(owner_)) --owner->disabled_by_modal_;
  return close_code_;
}

void WindowCore::Show(bool show) {
  if (!created_ || destroyed_) return;
  visible_ = show;
  native_->Show(show);
  frame_dirty_ = true;
  if (!show) SetHotControl(nullptr);
  UpdateSummary();
}

void WindowCore::Minimize() {
  if (created_ && !destroyed_) native_->Minimize();
}

void WindowCore::BringToFront() {
  if (created_ && !destroyed_) native_->BringToFront();
}

void WindowCore::CenterWindow() {
  if (!created_ || destroyed_) return;
  const Rect area = backend_->WorkArea();
  Rect over = area;
  if (WindowCore* owner = window_table::FindOnThisThread(owner_); owner != nullptr && owner->visible_) {
    over = owner->bounds_;
  }
  // Centres along one axis over the owner or the area, then clamps into the work area. For
  // example, area 0..1000, an owner at 900 with width 200 and a window of width 400 give 800,
  // clamped to 600.
  auto place = [](int start, int length, int over_start, int over_length, int area_start, int area_length) {
    const int centred = over_start + (over_length - length) / 2;
    return std::max(area_start, std::min(centred, area_start + area_length - length));
  };
  bounds_.x = place(bounds_.x, bounds_.width, over.x, over.width, area.x, area.width);
  bounds_.y = place(bounds_.y, bounds_.height, over.y, over.height, area.y, area.height);
  native_->SetBounds(bounds_);
}

void WindowCore::Resize(int width, int height) {
  if (!created_ || destroyed_ || width <= 0 || height <= 0) return;
  bounds_.width = width;
  bounds_.height = height;
  native_->SetBounds(bounds_);
  InvalidateLayout();
  UpdateSummary();
}

void WindowCore::SetCaption(std::u16string_view caption) {
  caption_ = caption;
  if (created_ && !destroyed_) native_->SetCaption(caption_);
  UpdateSummary();
}

bool WindowCore::SetIcons(const IconSet& icons) {
  if (!created_ || destroyed_) return false;
  icons_ = icons;
  native_->SetIcons(icons_);
  return true;
}

TimerSet& WindowCore::Timers() const {
  // On a backend with a virtual clock the timer goes into the clock's process-wide set, which only
  // virtual_clock::Advance moves; otherwise it goes into the thread's own set.
  return backend_->virtual_clock() ? virtual_clock::Timers() : thread_->real_timers();
}

int64_t WindowCore::TimerNowMs() const { return backend_->virtual_clock() ? virtual_clock::NowMs() : RealNowMs(); }

bool WindowCore::SetTimer(Control* control, uint32_t id, uint32_t period_ms) {
  if (!created_ || destroyed_ || control == nullptr || !InTree(control, skin_.root.get())) return false;
  Timers().Set({handle_, control, id}, TimerNowMs(), period_ms);
  return true;
}

void WindowCore::KillTimer(Control* control, uint32_t id) {
  if (created_ && !destroyed_) Timers().Kill({handle_, control, id});
}

void WindowCore::FireTimer(const TimerKey& key) {
  if (destroyed_) return;
  Notification notification{kNotifyTimer, key.control, key.id};
  window_.Notify(notification);
}

void WindowCore::SendNotify(Notification& notification) {
  if (!destroyed_) window_.Notify(notification);
}

void WindowCore::EnsureLayout() {
  if (!layout_dirty_) return;
  layout_dirty_ = false;
  skin_.root->Arrange({0, 0, bounds_.width, bounds_.height});
}

Surface WindowCore::DrawFrame() {
  EnsureLayout();
  Surface frame = NewSurface(bounds_.width, bounds_.height);
  if (frame != nullptr) PaintFrame(frame.get(), skin_.frame, *skin_.root);
  return frame;
}

void WindowCore::RefreshFrame() {
  // Nothing is drawn for a hidden window or a backend that does not present; the dirty flag then
  // stays set for a later refresh.
  if (!created_ || destroyed_ || !visible_ || !backend_->presents()) return;
  EnsureLayout();
  if (!frame_dirty_) return;
  frame_dirty_ = false;
  Surface frame = DrawFrame();
  if (frame != nullptr) native_->Present(frame.get());
}

Surface WindowCore::Snapshot() {
  if (!created_ || destroyed_) return nullptr;
  // A presenting backend's read-back gives what is on screen; otherwise, or when it yields
  // nothing, the frame is drawn off-screen.
  if (visible_ && backend_->presents()) {
    RefreshFrame();
    if (Surface shown = native_->ReadBack()) return shown;
  }
  return DrawFrame();
}

Control* WindowCore::ClickTargetAt(Point point) {
  Control* control = skin_.root->FindAt(point);
  return control != nullptr && control->TakesClicks() && control->IsEnabledInTree() ? control : nullptr;
}

Control* WindowCore::ClickableControl(std::string_view name) {
  if (!created_ || !input_enabled()) return nullptr;
  EnsureLayout();
  Control* control = skin_.root->FindByName(name);
  if (control == nullptr || !control->TakesClicks() || !control->IsShown() || !control->IsEnabledInTree()) return nullptr;
  // The part a user sees: inside the window and inside every container above.
  Rect seen = Intersect(control->GetPos(), {0, 0, bounds_.width, bounds_.height});
  for (const Control* c = control->parent(); c != nullptr; c = c->parent()) seen = Intersect(seen, c->GetPos());
  if (seen.empty()) return nullptr;
  // A click at the middle of the visible part must land on this very control, so a control over it
  // makes it unclickable.
  const Point middle{seen.x + seen.width / 2, seen.y + seen.height / 2};
  return ClickTargetAt(middle) == control ? control : nullptr;
}

void WindowCore::SetHotControl(Control* control) {
  if (hot_ == control) return;
  if (hot_ != nullptr) hot_->SetHot(false);
  hot_ = control;
  if (hot_ != nullptr) hot_->SetHot(true);
}

void WindowCore::OnMouseMove(Point point) {
  if (!input_enabled()) {
    SetHotControl(nullptr);
    return;
  }
  EnsureLayout();
  Control* target = ClickTargetAt(point);
  SetHotControl(target);
  // A pressed control looks pushed only while the pointer is over it.
  if (pressed_ != nullptr) pressed_->SetPushed(target == pressed_);
}

void WindowCore::OnMouseDown(Point point) {
  if (!input_enabled()) return;
  EnsureLayout();
  pressed_ = ClickTargetAt(point);
  if (pressed_ != nullptr) pressed_->SetPushed(true);
}

void WindowCore::OnMouseUp(Point point) {
  Control* pressed = pressed_;
  // The press is cleared in every case; activation needs a release over the same control with
  // input still enabled.
  pressed_ = nullptr;
  if (pressed == nullptr) return;
  pressed->SetPushed(false);
  if (input_enabled() && ClickTargetAt(point) == pressed) pressed->Activate();
}

void WindowCore::OnMouseLeave() { SetHotControl(nullptr); }

void WindowCore::OnFrameClose() {
  if (!input_enabled()) return;
  const WindowHandle handle = handle_;
  // Queued rather than run at once, so OnClose and destruction happen from the loop, outside the
  // backend's event callback.
  thread_->queue()->Push(Task{[handle] {
    if (WindowCore* window = window_table::FindOnThisThread(handle)) window->HandleClose(kFrameCloseCode);
  }});
}

bool WindowCore::IsDragPoint(Point point) {
  // A drag point lies in the skin's caption strip and over no clickable control.
  if (!input_enabled() || point.y < 0 || point.y >= skin_.frame.caption_height) return false;
  EnsureLayout();
  return ClickTargetAt(point) == nullptr;
}

void WindowCore::UpdateSummary() {
  window_table::UpdateSummary(handle_, [this](WindowSummary& summary) {
    summary.caption = caption_;
    summary.visible = visible_;
    summary.modal = modal_runs_ > 0;
    summary.width = bounds_.width;
    summary.height = bounds_.height;
  });
}

}  // namespace ui
