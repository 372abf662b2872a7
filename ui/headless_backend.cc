// The backend without a screen: windows exist only as the kit's state, frames are drawn when asked,
// and timers run on the virtual clock.
#include "platform/core/no_destructor.h"
#include "ui/backend.h"

namespace ui {
namespace {

// A 1920 x 1080 screen with a 40-pixel panel along its bottom.
constexpr Rect kWorkArea{0, 0, 1920, 1040};

class HeadlessWindow final : public NativeWindow {
 public:
  void SetCaption(const std::u16string& caption) override {}
  void SetBounds(const Rect& bounds) override {}
  void Show(bool show) override {}
  void Minimize() override {}
  void BringToFront() override {}
  void SetIcons(const IconSet& icons) override {}
  void Present(cairo_surface_t* frame) override {}
  Surface ReadBack() override { return nullptr; }
};

class Headless final : public Backend {
 public:
  const char* name() const override { return "headless"; }
  std::unique_ptr<NativeWindow> CreateNativeWindow(NativeWindowEvents& events, const std::u16string& caption,
                                                   const Rect& bounds) override {
    return std::make_unique<HeadlessWindow>();
  }
  Rect WorkArea() override { return kWorkArea; }
  bool presents() const override { return false; }
  bool virtual_clock() const override { return true; }
  void Wait(std::unique_lock<std::mutex>& lock, std::condition_variable& signal, const std::function<bool()>& has_work,
            std::chrono::steady_clock::time_point deadline) override {
    if (deadline == std::chrono::steady_clock::time_point::max()) {
      signal.wait(lock, has_work);
    } else {
      signal.wait_until(lock, deadline, has_work);
    }
  }
  // The queue's own signal wakes a headless wait.
  void Wake() override {}
};

}  // namespace

Backend& GetHeadlessBackend() {
  static platform::NoDestructor<Headless> backend;
  return *backend;
}

}  // namespace ui
