/*
 * SDL2 backs the display here: one SdlDisplay per process, made by the first
 * SdlBackendForThisThread call that finds a named X11 or Wayland display, and serving only that
 * calling thread. Each SdlWindow is a borderless, software-rendered window that registers itself
 * with the display by SDL window id, so Dispatch can route mouse and window events to its
 * NativeWindowEvents. Frames are cairo image surfaces copied into a streaming texture and
 * presented. Wait lets go of the queue's lock and sleeps in SDL's event wait, and Wake ends that
 * sleep by pushing a registered user event.
 */
#include "ui/sdl_backend.h"


#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <thread>

#include "base/log.h"
#include "platform/core/environment.h"
#include "platform/core/no_destructor.h"
#include "platform/core/wide_text.h"
#include "ui/sdl_library.h"

namespace ui {
namespace {

// Only reached once SdlBackendForThisThread found the library.
const SdlFunctions& Fn() { return *Sdl(); }

class SdlWindow;

// Apart from the atomic wake_pending_, the display's state is read and changed on the UI thread.
class SdlDisplay final : public Backend {
 public:
  explicit SdlDisplay(Uint32 wake_event) : wake_event_(wake_event) {}

  const char* name() const override { return "sdl"; }
  std::unique_ptr<NativeWindow> CreateNativeWindow(NativeWindowEvents& events, const std::u16string& caption,
                                                   const Rect& bounds) override;
  Rect WorkArea() override {
    SDL_Rect area;
    // The usable bounds of display 0; when SDL cannot give them, a fixed 1024x768 area at the
    // origin.
    if (Fn().SDL_GetDisplayUsableBounds(0, &area) != 0) return {0, 0, 1024, 768};
    return {area.x, area.y, area.w, area.h};
  }
  bool presents() const override { return true; }
  bool virtual_clock() const override { return false; }
  void Wait(std::unique_lock<std::mutex>& lock, std::condition_variable& signal, const std::function<bool()>& has_work,
            std::chrono::steady_clock::time_point deadline) override;
  void Wake() override {
    // One wake event in SDL's queue at a time is enough.
    if (wake_pending_.exchange(true)) return;
    SDL_Event event{};
    event.type = wake_event_;
    // A failed push clears the flag, so the next Wake tries again instead of taking a wake event
    // to be waiting.
    if (Fn().SDL_PushEvent(&event) <= 0) wake_pending_ = false;
  }

  // Windows add themselves on construction and remove themselves on destruction; the map owns none
  // of them.
  void Add(Uint32 id, SdlWindow* window) { windows_[id] = window; }
  void Remove(Uint32 id) { windows_.erase(id); }

 private:
  void Dispatch(const SDL_Event& event);
  // Null for ids of windows already destroyed or made elsewhere, so their late events are dropped.
  SdlWindow* WindowOf(Uint32 id) {
    auto it = windows_.find(id);
    return it == windows_.end() ? nullptr : it->second;
  }

  // A user event type from SDL_RegisterEvents, used only as the wake signal.
  const Uint32 wake_event_;
  // True while a wake event sits in SDL's queue; Dispatch clears it when that event comes out.
  std::atomic<bool> wake_pending_{false};
  std::map<Uint32, SdlWindow*> windows_;  // by SDL window id; UI thread only
};

// Straight alpha from cairo's premultiplied pixels, for SDL's icon.
SDL_Surface* ToSdlSurface(cairo_surface_t* picture) {
  const int width = cairo_image_surface_get_width(picture);
  const int height = cairo_image_surface_get_height(picture);
  // SDL's ARGB8888 and cairo's ARGB32 both pack a pixel into one native 32-bit word, so pixels
  // move as uint32_t values.
  SDL_Surface* surface = Fn().SDL_CreateRGBSurfaceWithFormat(0, width, height, 32, SDL_PIXELFORMAT_ARGB8888);
  if (surface == nullptr) return nullptr;
  // The flush puts cairo's pending drawing into memory before the raw pixels are read.
  cairo_surface_flush(picture);
  const unsigned char* data = cairo_image_surface_get_data(picture);
  const int stride = cairo_image_surface_get_stride(picture);
  for (int y = 0; y < height; ++y) {
    const auto* in = reinterpret_cast<const uint32_t*>(data + y * stride);
    // Rows are addressed by each surface's own stride and pitch, either of which may exceed the
    // width times 4.
    auto* out = reinterpret_cast<uint32_t*>(static_cast<unsigned char*>(surface->pixels) + y * surface->pitch);
    for (int x = 0; x < width; ++x) {
      const uint32_t p = in[x];
      const uint32_t a = p >> 24;
      // Each channel is un-premultiplied with rounding: alpha 128 and channel 64 give (16320 + 64)
      // / 128 = 128; alpha 0 gives black, and results are capped at 255.
      auto un = [a](uint32_t c) { return a == 0 ? 0 : std::min<uint32_t>(255, (c * 255 + a / 2) / a); };
      out[x] = a << 24 | un((p >> 16) & 0xFF) << 16 | un((p >> 8) & 0xFF) << 8 | un(p & 0xFF);
    }
  }
  return surface;
}

// SdlWindow owns its SDL window, renderer and texture; the display and the events object it holds
// by reference must outlive it.
class SdlWindow final : public NativeWindow {
 public:
  SdlWindow(SdlDisplay& backend, NativeWindowEvents& events, SDL_Window* window, SDL_Renderer* renderer)
      : backend_(backend), events_(events), window_(window), renderer_(renderer) {
    // Registration comes first so events for this id find the window, and the hit test gets this
    // object as its data.
    backend_.Add(Fn().SDL_GetWindowID(window_), this);
    Fn().SDL_SetWindowHitTest(window_, &SdlWindow::HitTest, this);
  }
  ~SdlWindow() override {
    // Unregistered first, so events for this id find no window from here on.
    backend_.Remove(Fn().SDL_GetWindowID(window_));
    if (texture_ != nullptr) Fn().SDL_DestroyTexture(texture_);
    Fn().SDL_DestroyRenderer(renderer_);
    Fn().SDL_DestroyWindow(window_);
  }

  NativeWindowEvents& events() { return events_; }

  void SetCaption(const std::u16string& caption) override {
    Fn().SDL_SetWindowTitle(window_, platform::Utf16ToUtf8(caption).c_str());
  }
  void SetBounds(const Rect& bounds) override {
    Fn().SDL_SetWindowPosition(window_, bounds.x, bounds.y);
    Fn().SDL_SetWindowSize(window_, bounds.width, bounds.height);
  }
  void Show(bool show) override { show ? Fn().SDL_ShowWindow(window_) : Fn().SDL_HideWindow(window_); }
  void Minimize() override { Fn().SDL_MinimizeWindow(window_); }
  void BringToFront() override {
    // A minimised window comes back first; the kit's windows never maximise.
    Fn().SDL_RestoreWindow(window_);
    // Topmost for a moment lifts the window over another program's foreground window.
    Fn().SDL_SetWindowAlwaysOnTop(window_, SDL_TRUE);
    Fn().SDL_SetWindowAlwaysOnTop(window_, SDL_FALSE);
    Fn().SDL_RaiseWindow(window_);
  }
  void SetIcons(const IconSet& icons) override {
    // Only the big icon is used; with none, the window's icon stays as it was.
    if (icons.big == nullptr) return;
    if (SDL_Surface* icon = ToSdlSurface(icons.big.get())) {
      Fn().SDL_SetWindowIcon(window_, icon);
      Fn().SDL_FreeSurface(icon);
    }
  }
  void Present(cairo_surface_t* frame) override {
    // A frame that cannot be uploaded is skipped, and the screen keeps the previous one.
    if (!Upload(frame)) return;
    Fn().SDL_RenderClear(renderer_);
    Fn().SDL_RenderCopy(renderer_, texture_, nullptr, nullptr);
    Fn().SDL_RenderPresent(renderer_);
  }
  // The last uploaded frame is rendered again and read back into a new cairo surface of the
  // texture's size; null when nothing was uploaded yet or the read fails.
  Surface ReadBack() override {
    if (texture_ == nullptr) return nullptr;
    Surface shown = NewSurface(texture_width_, texture_height_);
    if (shown == nullptr) return nullptr;
    Fn().SDL_RenderClear(renderer_);
    Fn().SDL_RenderCopy(renderer_, texture_, nullptr, nullptr);
    // Flush before SDL writes into the surface's memory and mark dirty after, so cairo takes up
    // the new pixels.
    cairo_surface_flush(shown.get());
    const int read = Fn().SDL_RenderReadPixels(renderer_, nullptr, SDL_PIXELFORMAT_ARGB8888,
                                          cairo_image_surface_get_data(shown.get()),
                                          cairo_image_surface_get_stride(shown.get()));
    cairo_surface_mark_dirty(shown.get());
    // The pixels were read before this present, from what had just been rendered.
    Fn().SDL_RenderPresent(renderer_);
    return read == 0 ? shown : nullptr;
  }

 private:
  static SDL_HitTestResult HitTest(SDL_Window* window, const SDL_Point* point, void* data) {
    auto* self = static_cast<SdlWindow*>(data);
    // Drag points report as draggable so the window manager moves the borderless window; every
    // other point is ordinary client area.
    return self->events_.IsDragPoint({point->x, point->y}) ? SDL_HITTEST_DRAGGABLE : SDL_HITTEST_NORMAL;
  }

  bool Upload(cairo_surface_t* frame) {
    const int width = cairo_image_surface_get_width(frame);
    const int height = cairo_image_surface_get_height(frame);
    // A new texture only when the frame's size changes; frames of the same size reuse the
    // streaming texture.
    if (texture_ == nullptr || width != texture_width_ || height != texture_height_) {
      if (texture_ != nullptr) Fn().SDL_DestroyTexture(texture_);
      texture_ = Fn().SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, width, height);
      if (texture_ == nullptr) {
        TLOG("window texture of {}x{} not made: {}", width, height, Fn().SDL_GetError());
        return false;
      }
      // Premultiplied pixels copied as they are: the transparent corners come out black.
      Fn().SDL_SetTextureBlendMode(texture_, SDL_BLENDMODE_NONE);
      texture_width_ = width;
      texture_height_ = height;
    }
    void* pixels = nullptr;
    int pitch = 0;
    // A texture that will not lock drops this frame but stays for the next.
    if (Fn().SDL_LockTexture(texture_, nullptr, &pixels, &pitch) != 0) return false;
    cairo_surface_flush(frame);
    const unsigned char* data = cairo_image_surface_get_data(frame);
    const int stride = cairo_image_surface_get_stride(frame);
    for (int y = 0; y < height; ++y) {
      // Row by row, since the locked pitch and cairo's stride may differ; each row copies width *
      // 4 bytes.
      std::memcpy(static_cast<unsigned char*>(pixels) + y * pitch, data + y * stride, static_cast<size_t>(width) * 4);
    }
    Fn().SDL_UnlockTexture(texture_);
    return true;
  }

  SdlDisplay& backend_;
  NativeWindowEvents& events_;
  SDL_Window* window_;
  SDL_Renderer* renderer_;
  SDL_Texture* texture_ = nullptr;
  int texture_width_ = 0;
  int texture_height_ = 0;
};

std::unique_ptr<NativeWindow> SdlDisplay::CreateNativeWindow(NativeWindowEvents& events, const std::u16string& caption,
                                                      const Rect& bounds) {
  // Hidden until Show is called.
  SDL_Window* window = Fn().SDL_CreateWindow(platform::Utf16ToUtf8(caption).c_str(), bounds.x, bounds.y, bounds.width,
                                        bounds.height, SDL_WINDOW_BORDERLESS | SDL_WINDOW_HIDDEN);
  if (window == nullptr) {
    TLOG("SDL window not made: {}", Fn().SDL_GetError());
    return nullptr;
  }
  // The software renderer, as the render-driver hint set at start-up asks.
  SDL_Renderer* renderer = Fn().SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
  if (renderer == nullptr) {
    TLOG("SDL renderer not made: {}", Fn().SDL_GetError());
    // No SdlWindow owns the window yet, so it is destroyed here.
    Fn().SDL_DestroyWindow(window);
    return nullptr;
  }
  return std::make_unique<SdlWindow>(*this, events, window, renderer);
}

void SdlDisplay::Wait(std::unique_lock<std::mutex>& lock, std::condition_variable& signal,
               const std::function<bool()>& has_work, std::chrono::steady_clock::time_point deadline) {
  // Posts wake SDL's wait through Wake(); the queue's lock is let go meanwhile, since handling an
  // event may post or run a loop of its own.
  lock.unlock();
  // -1 waits without limit. Otherwise the wait is the milliseconds left, truncated, so 1.9 ms
  // gives 1 ms, and clamped to 0..INT_MAX, so a past deadline only polls and a distant one cannot
  // overflow.
  int timeout = -1;
  if (deadline != std::chrono::steady_clock::time_point::max()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    timeout = static_cast<int>(std::clamp<int64_t>(left.count(), 0, INT_MAX));
  }
  SDL_Event event;
  // One blocking wait, then every event already queued, so a burst is handled in one wake; a
  // timeout dispatches nothing.
  if (timeout < 0 ? Fn().SDL_WaitEvent(&event) : Fn().SDL_WaitEventTimeout(&event, timeout)) {
    Dispatch(event);
    while (Fn().SDL_PollEvent(&event)) Dispatch(event);
  }
  // The caller gets its lock back, held as it was on entry.
  lock.lock();
}

void SdlDisplay::Dispatch(const SDL_Event& event) {
  if (event.type == wake_event_) {
    // The wake event only ends the wait; clearing the flag lets the next Wake push again.
    wake_pending_ = false;
    return;
  }
  switch (event.type) {
    case SDL_WINDOWEVENT:
      if (SdlWindow* window = WindowOf(event.window.windowID)) {
        // Only close, expose and leave are passed on; other window events are ignored.
        if (event.window.event == SDL_WINDOWEVENT_CLOSE) window->events().OnFrameClose();
        if (event.window.event == SDL_WINDOWEVENT_EXPOSED) window->events().OnExposed();
        if (event.window.event == SDL_WINDOWEVENT_LEAVE) window->events().OnMouseLeave();
      }
      break;
    case SDL_MOUSEMOTION:
      if (SdlWindow* window = WindowOf(event.motion.windowID)) window->events().OnMouseMove({event.motion.x, event.motion.y});
      break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
      // Only the left button is passed on, both press and release.
      if (event.button.button != SDL_BUTTON_LEFT) break;
      if (SdlWindow* window = WindowOf(event.button.windowID)) {
        const Point point{event.button.x, event.button.y};
        event.type == SDL_MOUSEBUTTONDOWN ? window->events().OnMouseDown(point) : window->events().OnMouseUp(point);
      }
      break;
    default:
      break;
  }
}

// Start-up state shared across threads under its mutex: whether a start was tried, the display it
// made, and the thread that made it.
struct Started {
  std::mutex mutex;
  bool tried = false;
  SdlDisplay* backend = nullptr;
  std::thread::id thread;
};

// "x11" when DISPLAY names a display, "wayland" when WAYLAND_DISPLAY does, in that order.
std::string NamedVideoDrivers() {
  std::string drivers;
  // Checked in this order, so with both set SDL gets "x11,wayland" and tries X11 first; a variable
  // that is set but empty counts as unset.
  for (const auto& [variable, driver] : {std::pair{"DISPLAY", "x11"}, std::pair{"WAYLAND_DISPLAY", "wayland"}}) {
    const std::optional<std::string> value = platform::EnvironmentValue(variable);
    if (!value || value->empty()) continue;
    if (!drivers.empty()) drivers += ',';
    drivers += driver;
  }
  return drivers;
}

Started& TheStart() {
  // No destructor ever runs for it, so it lasts through program exit.
  static platform::NoDestructor<Started> started;
  return *started;
}

}  // namespace

Backend* SdlBackendForThisThread() {
  Started* started = &TheStart();
  std::lock_guard lock(started->mutex);
  // A start is tried once per process: a failure at any step leaves backend null for every later
  // call, on any thread.
  if (!started->tried) {
    started->tried = true;
    const std::string drivers = NamedVideoDrivers();
    if (drivers.empty()) {
      TLOG("no display for windows (none named); they are kept headless");
      return nullptr;
    }
    if (Sdl() == nullptr) return nullptr;
    // The program keeps its own signal handling and the desktop's screen saver.
    Fn().SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    Fn().SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
    // Frames are drawn by cairo and copied to the window as they are: the display's own
    // framebuffer serves, without starting an OpenGL driver (slow to start and large where it is a
    // software one, as under Xvfb).
    Fn().SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    Fn().SDL_SetHint(SDL_HINT_RENDER_DRIVER, "software");
    // A display a person sees, or none: where no display answers, SDL2 would otherwise settle on its
    // offscreen driver and the windows would run where nobody sees or drives them. Only the kinds
    // of display the environment names are tried, so that no display library complains of one
    // nobody named.
    Fn().SDL_SetHint(SDL_HINT_VIDEODRIVER, drivers.c_str());
    if (Fn().SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
      TLOG("no display for windows ({}); they are kept headless", Fn().SDL_GetError());
      return nullptr;
    }
    // One registered user event type serves as the wake signal.
    const Uint32 wake = Fn().SDL_RegisterEvents(1);
    // Never deleted, so it lives as long as the process.
    started->backend = new SdlDisplay(wake);
    started->thread = std::this_thread::get_id();
  }
  if (started->backend == nullptr) return nullptr;
  // Only the thread that started the display gets it; other threads get null and run headless,
  // with one log line per process.
  if (started->thread != std::this_thread::get_id()) {
    static std::once_flag told;
    std::call_once(told, [] { TLOG("the display serves the first UI thread only; this thread's windows are headless"); });
    return nullptr;
  }
  return started->backend;
}

// True once a display was made, whichever thread asks.
bool SdlBackendStarted() {
  Started& started = TheStart();
  std::lock_guard lock(started.mutex);
  return started.backend != nullptr;
}

}  // namespace ui
