/*
 * Runs in the benchmark's child process. It loads the skin zip file into the UI's archive, creates
 * the message box or the installer window, and prints timestamps, CPU times and peak memory as
 * "key value" lines. On a display, a timer notification closes the window out of its modal loop.
 * Headless, it takes a screenshot, times card redraws for the box only, and destroys the window.
 */
#include "tools/bench_window/child.h"

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include "tools/bench_window/bench_skin.h"
#include "platform/core/wide_text.h"
#include "ui/frame_painter.h"
#include "ui/image.h"
#include "ui/skin.h"
#include "ui/skin_archive.h"
#include "ui/window_base.h"

namespace bench {
namespace {

class Box : public ui::WindowBase {
 public:
  std::string GetWindowClassName() const override { return "bench_messagebox"; }
  std::string GetSkinFile() const override { return kBoxSkin; }
  void InitWindow() override {
    FindControl("title_label")->SetText(u"退出安装");
    FindControl("content_label")->SetText(u"确定要退出安装QuillonTessaro程序吗？");
    FindControl("confirm_btn")->SetText(u"退出");
    FindControl("cancel_btn")->SetText(u"取消");
  }
  void Notify(ui::Notification& n) override {
    // Any timer notification closes the window with result 1, and then the base handling still
    // runs.
    if (n.type == ui::kNotifyTimer) Close(1);
    WindowBase::Notify(n);
  }
};

// The installer window's skin as it opens: its start card.
class InstallerSkinWindow : public ui::WindowBase {
 public:
  std::string GetWindowClassName() const override { return "bench_install"; }
  std::string GetSkinFile() const override { return kInstallerSkin; }
  void Notify(ui::Notification& n) override {
    if (n.type == ui::kNotifyTimer) Close(1);
    WindowBase::Notify(n);
  }
};

// CPU time of the process so far: on a busy machine the wall clock also counts other programs' turns.
int64_t CpuNs() {
  timespec now;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  // Converts the clock to nanoseconds; for example, 2 s and 5 ns give 2000000005.
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

void Report(const char* key, int64_t value) {
  std::printf("%s %lld\n", key, static_cast<long long>(value));
  // Each line is flushed at once because stdout here is a pipe, which stdio buffers fully.
  std::fflush(stdout);
}

int64_t PeakKib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    // For a line like "VmHWM:   12345 kB", stoll skips the spaces and stops before " kB", giving
    // 12345 KiB; -1 is returned when the line is absent.
    if (line.rfind("VmHWM:", 0) == 0) return std::stoll(line.substr(6));
  }
  return -1;
}

// One redraw of the card: its controls placed and its frame drawn, with the progress line's text
// changed each time as the install's progress changes it.
void MeasureCardRedraws() {
  // The card is loaded from the archive that RunChild installed, so this must run after
  // UseSkinArchive.
  ui::Skin card = ui::LoadSkin(kCardSkin);
  ui::Surface frame = ui::NewSurface(card.frame.size.width, card.frame.size.height);
  ui::Control* label = card.root->FindByName("installing_precent_label");
  // Returns without reporting, and the parent's map then reads both redraw keys as 0.
  if (frame == nullptr || label == nullptr) return;
  std::vector<int64_t> times;
  for (int i = 0; i < 200; ++i) {
    // i % 100 runs 0..99 twice, so the text width changes, for example from "9.00%" to "10.00%".
    const std::string text = std::to_string(i % 100) + ".00% 正在下载Tessaro组件，请稍候...";
    label->SetText(platform::Utf8ToUtf16(text));
    // Only Arrange and PaintFrame are timed, not SetText.
    const int64_t begin = MonotonicNs();
    card.root->Arrange({0, 0, card.frame.size.width, card.frame.size.height});
    ui::PaintFrame(frame.get(), card.frame, *card.root);
    times.push_back(MonotonicNs() - begin);
  }
  std::sort(times.begin(), times.end());
  // With 200 samples this is index 100, the upper median.
  Report("redraw_p50_ns", times[times.size() / 2]);
  Report("redraw_max_ns", times.back());
}

}  // namespace

int64_t MonotonicNs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

int RunChild(bool on_display, const std::string& zip_path, int display_ms, bool installer) {
  Report("start_ns", MonotonicNs());
  std::ifstream in(zip_path, std::ios::binary);
  std::ostringstream zip;
  zip << in.rdbuf();
  ui::UseSkinArchive(u"C:\\Program Files\\Tessaro", zip.str());

  Report("create_ns", MonotonicNs());
  // Taken before the window is constructed, so frame_cpu_ns minus this covers creation and the
  // first frame.
  Report("create_cpu_ns", CpuNs());
  std::unique_ptr<ui::WindowBase> window;
  if (installer) window = std::make_unique<InstallerSkinWindow>();
  else window = std::make_unique<Box>();
  ui::WindowBase& box = *window;
  // A nonzero exit makes the parent treat the whole run as failed.
  if (!box.Create(0, u"QuillonTessaro", {ui::Point{kBoxX, kBoxY}, std::nullopt})) return 1;
  box.ShowWindow(true);
  if (on_display) {
    // The timer, id 1, fires after display_ms on a named control, and Notify then closes the
    // window.
    box.SetTimer(box.FindControl(installer ? "main_card" : "title_label"), 1, display_ms);
    box.ShowModal();
    // The loop only waited once the frame was out: the CPU time is that of the first frame.
    Report("frame_cpu_ns", CpuNs());
  } else {
    if (!box.Screenshot(zip_path + ".png")) return 1;
    Report("frame_ns", MonotonicNs());
    Report("frame_cpu_ns", CpuNs());
    if (!installer) MeasureCardRedraws();
    box.Destroy();
  }
  // Read last, so the peak includes the redraws and the screenshot.
  Report("peak_kib", PeakKib());
  return 0;
}

}  // namespace bench
