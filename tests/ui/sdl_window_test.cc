// A window on a display (an Xvfb of the test's own): it opens, the X server shows the same frame as
// the headless backend draws, and a click made through the X server reaches the control.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "platform/core/machine_root.h"
#include "tests/support/run_program.h"
#include "tests/support/xvfb_server.h"
#include "tests/ui/test_window.h"
#include "tests/ui/ui_test_support.h"
#include "tests/ui/x_screen.h"
#include "ui/skin_archive.h"

namespace {

using namespace std::chrono_literals;

// Top-left corner of the window on the X screen; the grab and the click add it to client
// coordinates, so a control at client x 300 is at screen x 400.
constexpr ui::Point kAt{100, 100};
// When ChildMark returns this mark, the test body runs RunOnDisplay instead of starting Xvfb, so
// the parent and the child share one test.
constexpr char kChildMark[] = "sdl-window";

// The headless reference and the window on the display both get these texts; they must stay the
// same on both sides or the pixel comparison fails.
void FillTexts(ui::WindowBase& box) {
  box.FindControl("title_label")->SetText(u"退出安装");
  box.FindControl("content_label")->SetText(u"确定要退出安装QuillonTessaro程序吗？安装尚未完成，退出后需要重新下载。");
  box.FindControl("confirm_btn")->SetText(u"退出");
  box.FindControl("cancel_btn")->SetText(u"取消");
}

// The parent writes the headless screenshot here, and the child reads it back as its reference.
std::filesystem::path ReferencePath() { return platform::MachineRootDir() / "reference.png"; }

struct Difference {
  int worst = 0;       // the largest difference of one channel
  double mean = 0;     // over every channel of every pixel
};

// The screen has no transparency: the reference's premultiplied pixels are what shows over black.
Difference Compare(const ui::Surface& reference, const std::function<uint32_t(int, int)>& shown) {
  const int width = cairo_image_surface_get_width(reference.get());
  const int height = cairo_image_surface_get_height(reference.get());
  Difference d;
  int64_t sum = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const uint32_t a = ui_test::PixelAt(reference, x, y);
      const uint32_t b = shown(x, y);
      // Only the bytes at shifts 0, 8 and 16 are compared; the top byte, which is alpha in cairo's
      // ARGB32, is left out.
      for (int shift : {0, 8, 16}) {
        const int diff = std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF));
        d.worst = std::max(d.worst, diff);
        sum += diff;
      }
    }
  }
  // The mean counts three channels per pixel: in a 2 by 1 picture with one channel off by 6, it is
  // 6 / 6 = 1.0.
  d.mean = static_cast<double>(sum) / (3.0 * width * height);
  return d;
}

// One channel may stray by up to 32, as long as the mean over all channels stays at most 1.
void ExpectAlike(const Difference& d, const char* what) {
  EXPECT_LE(d.worst, 32) << what;
  EXPECT_LE(d.mean, 1.0) << what;
}

// In the child: the box on the display.
void RunOnDisplay() {
  ui::UseSkinArchive(u"C:\\Program Files\\Tessaro", ui_test::MakeZip(ui_test::BoxSkinEntries()));
  ui::Surface reference = ui::AdoptSurface(cairo_image_surface_create_from_png(ReferencePath().c_str()));
  ASSERT_NE(reference, nullptr);
  std::unique_ptr<ui_test::XScreen> screen = ui_test::XScreen::Open();
  ASSERT_NE(screen, nullptr);

  ui_test::TestWindow box("velmor_install_messagebox.xml", "velmora_install_messagebox");
  ASSERT_TRUE(box.Create(0, u"QuillonTessaro", {kAt, std::nullopt}));
  // False here means the clock cannot be moved by hand, so the timers below fire in real time.
  EXPECT_FALSE(ui::KitDriver().AdvanceClock(1ms)) << "windows on a display run in real time";
  FillTexts(box);
  ui::Control* title = box.FindControl("title_label");
  // Timer 1 checks and clicks, and the click on confirm closes with 1; timer 2 closes with -7, so
  // a lost click fails the ShowModal check instead of hanging.
  box.on_notify = [&](ui::Notification& n) {
    if (n.type == ui::kNotifyTimer && n.timer_id == 1) {
      // Killing timer 1 first keeps the checks and the click to a single run.
      box.KillTimer(title, 1);
      const ui::Size size = box.GetClientSize();
      ui::Surface on_screen = screen->Grab({kAt.x, kAt.y, size.width, size.height});
      ASSERT_NE(on_screen, nullptr);
      ExpectAlike(Compare(reference, [&](int px, int py) { return ui_test::PixelAt(on_screen, px, py); }),
                  "the X server's pixels");
      const std::string shot = (platform::MachineRootDir() / "sdl.png").string();
      // The driver's own screenshot is compared too, and the two messages tell whether the X
      // server's pixels or the drawn frame differ.
      ASSERT_TRUE(ui::KitDriver().Screenshot(box.GetHandle(), shot));
      ui::Surface read_back = ui::AdoptSurface(cairo_image_surface_create_from_png(shot.c_str()));
      ExpectAlike(Compare(reference, [&](int px, int py) { return ui_test::PixelAt(read_back, px, py); }),
                  "the window's screenshot");
      if (const char* keep = std::getenv("TESSARO_KEEP_SCREENSHOTS")) {
        std::filesystem::copy_file(shot, std::string(keep) + "/sdl_messagebox.png",
                                   std::filesystem::copy_options::overwrite_existing);
        cairo_surface_write_to_png(on_screen.get(), (std::string(keep) + "/x_server_grab.png").c_str());
      }
      // A click through the X server on the confirm button.
      const ui::Rect confirm = box.FindControl("confirm_btn")->GetPos();
      // The centre of the confirm button in screen coordinates: kAt, plus its client position,
      // plus half its size.
      screen->Click({kAt.x + confirm.x + confirm.width / 2, kAt.y + confirm.y + confirm.height / 2});
    }
    if (n.type == ui::kNotifyTimer && n.timer_id == 2) box.Close(-7);  // no click came
    if (n.type == ui::kNotifyClick && n.sender->name() == "confirm_btn") box.Close(1);
  };
  ASSERT_TRUE(box.SetTimer(title, 1, 500));
  ASSERT_TRUE(box.SetTimer(title, 2, 20000));
  EXPECT_EQ(box.ShowModal(), 1);
}

TEST(SdlWindow, OpensOnTheDisplayTakesAClickAndLooksLikeTheHeadlessOne) {
  if (testing_support::ChildMark() == kChildMark) {
    RunOnDisplay();
    return;
  }
  std::string why_not;
  std::unique_ptr<testing_support::XvfbServer> xvfb = testing_support::XvfbServer::Start(&why_not);
  if (xvfb == nullptr) GTEST_SKIP() << why_not;
  ui_test::HeadlessRoot root(ui_test::BoxSkinEntries());
  {
    ui_test::TestWindow box("velmor_install_messagebox.xml", "velmora_install_messagebox");
    ASSERT_TRUE(box.Create(0, u"QuillonTessaro", {kAt, std::nullopt}));
    FillTexts(box);
    ASSERT_TRUE(box.Screenshot(ReferencePath().string()));
  }
  root.root().SetSettings({{"ui_backend", "sdl"}});
  testing_support::ProgramRun run = testing_support::RunTestInChild(
      "SdlWindow.OpensOnTheDisplayTakesAClickAndLooksLikeTheHeadlessOne", kChildMark, {},
      {"DISPLAY=" + xvfb->display()});
  EXPECT_EQ(run.exit_code, 0) << run.out;
  // An exit code of zero alone would also come from a child that skipped or ran no test, so the
  // output must show one passed test.
  EXPECT_NE(run.out.find("[  PASSED  ] 1 test"), std::string::npos) << run.out;
}

}  // namespace
