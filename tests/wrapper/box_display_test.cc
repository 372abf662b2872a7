// The message box on a display (an Xvfb of the test's own): the X server shows what the headless
// backend draws, and a click through the X server confirms it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <thread>
#include <nlohmann/json.hpp>

#include "platform/core/machine_root.h"
#include "src/wrapper/tiny_message_box.h"
#include "tests/support/run_program.h"
#include "tests/support/xvfb_server.h"
#include "tests/ui/test_window.h"
#include "tests/ui/ui_test_support.h"
#include "tests/ui/x_screen.h"
#include "tests/wrapper/box_test_support.h"
#include "ui/skin_archive.h"

namespace wrapper {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr char kChildMark[] = "box-on-display";
constexpr int kScreenWidth = 1280, kScreenHeight = 800;

int ShowRefusal() {
  return TinyMessageBox::Show(0, "existing_install_card", "none_card", u"下载提示", u"检测到有另一安装进程运行中。",
                              {"735612", "https://join.example/group"}, u"确认", u"");
}

fs::path ReferencePath() { return platform::MachineRootDir() / "reference.png"; }

// The largest difference of one channel, and the mean over every channel of every pixel. The screen
// has no transparency: the reference's premultiplied pixels are what shows over the black root.
std::pair<int, double> Compare(const ui::Surface& reference, const ui::Surface& shown) {
  const int width = cairo_image_surface_get_width(reference.get());
  const int height = cairo_image_surface_get_height(reference.get());
  int worst = 0;
  int64_t sum = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const uint32_t a = ui_test::PixelAt(reference, x, y), b = ui_test::PixelAt(shown, x, y);
      for (int shift : {0, 8, 16}) {
        const int diff = std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF));
        worst = std::max(worst, diff);
        sum += diff;
      }
    }
  }
  return {worst, static_cast<double>(sum) / (3.0 * width * height)};
}

// Whether the box is still up, looked at until `within` has passed.
bool BoxStaysUp(ui::WindowHandle box, std::chrono::milliseconds within) {
  const auto until = std::chrono::steady_clock::now() + within;
  do {
    bool up = false;
    for (const ui::WindowSummary& window : ui::KitDriver().Windows()) up = up || window.handle == box;
    if (!up) return false;
    std::this_thread::sleep_for(10ms);
  } while (std::chrono::steady_clock::now() < until);
  return true;
}

// In the child: the box centred on the display, compared and clicked from a second thread while
// the main thread runs it.
void RunOnDisplay() {
  ui::UseSkinArchive(u"C:\\Program Files\\Tessaro", box_test::BuiltSkinZip());
  const ui::Surface reference = ui::AdoptSurface(cairo_image_surface_create_from_png(ReferencePath().c_str()));
  ASSERT_NE(reference, nullptr);
  std::unique_ptr<ui_test::XScreen> screen = ui_test::XScreen::Open();
  ASSERT_NE(screen, nullptr);
  const ui::Rect at{(kScreenWidth - 464) / 2, (kScreenHeight - 220) / 2, 464, 220};

  ui::WindowHandle box = 0;
  auto driver = std::async(std::launch::async, [&] {
    box = ui_test::WaitForWindow("velmora_install_messagebox");
    ASSERT_NE(box, 0u);
    // The frame reaches the screen once the window is mapped and drawn: look until it does.
    std::pair<int, double> difference{255, 255.0};
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
      const ui::Surface shown = screen->Grab(at);
      ASSERT_NE(shown, nullptr);
      difference = Compare(reference, shown);
      if (difference.first <= 32 && difference.second <= 1.0) {
        if (const char* keep = std::getenv("TESSARO_KEEP_SCREENSHOTS")) {
          cairo_surface_write_to_png(shown.get(), (std::string(keep) + "/messagebox_xvfb.png").c_str());
        }
        break;
      }
      std::this_thread::sleep_for(50ms);
    }
    EXPECT_LE(difference.first, 32) << "the worst channel";
    EXPECT_LE(difference.second, 1.0) << "the mean";
    // The lone confirm button, clicked through the X server; again while the box stays up, as a
    // click that reaches the window before it takes input is lost.
    const auto deadline_to_close = std::chrono::steady_clock::now() + 20s;
    bool up = true;
    while (up && std::chrono::steady_clock::now() < deadline_to_close) {
      screen->Click({at.x + 320 + 56, at.y + 156 + 20});
      up = BoxStaysUp(box, 1s);
    }
    EXPECT_FALSE(up) << "the click through the X server did not close the box";
  });
  // A driver that gave up closes the box itself, so that the failure shows instead of a hung run.
  std::thread closer([&] {
    driver.wait();
    const ui::WindowHandle open = box != 0 ? box : ui_test::WaitForWindow("velmora_install_messagebox");
    if (open != 0 && BoxStaysUp(open, 0ms)) ui::KitDriver().Click(open, "confirm_btn");
  });
  EXPECT_EQ(ShowRefusal(), TinyMessageBox::kConfirmed);
  closer.join();
  driver.get();
}

// The child runs in the parent's machine root, where the parent drew the reference headless.
TEST(BoxOnDisplay, TheXServerShowsTheHeadlessFrameAndTakesTheClick) {
  if (testing_support::ChildMark() == kChildMark) {
    RunOnDisplay();
    return;
  }
  std::string why_not;
  std::unique_ptr<testing_support::XvfbServer> xvfb =
      testing_support::XvfbServer::Start(&why_not, kScreenWidth, kScreenHeight);
  if (xvfb == nullptr) GTEST_SKIP() << why_not;
  testing_support::TempMachineRoot root;
  root.SetSettings({{"ui_backend", "headless"}});
  ui::UseSkinArchive(u"C:\\Program Files\\Tessaro", box_test::BuiltSkinZip());
  {
    auto shown = std::async(std::launch::async, ShowRefusal);
    const ui::WindowHandle box = ui_test::WaitForWindow("velmora_install_messagebox");
    ASSERT_NE(box, 0u);
    ASSERT_TRUE(ui::KitDriver().Screenshot(box, ReferencePath().string()));
    ASSERT_TRUE(ui::KitDriver().Click(box, "confirm_btn"));
    ASSERT_EQ(shown.get(), TinyMessageBox::kConfirmed);
  }
  ui::UseSkinArchive(u"", "");

  root.SetSettings({{"ui_backend", "sdl"}});
  testing_support::ProgramRun run = testing_support::RunTestInChild(
      "BoxOnDisplay.TheXServerShowsTheHeadlessFrameAndTakesTheClick", kChildMark, {}, {"DISPLAY=" + xvfb->display()});
  EXPECT_EQ(run.exit_code, 0) << run.out;
  EXPECT_NE(run.out.find("[  PASSED  ] 1 test"), std::string::npos) << run.out;
}

}  // namespace

}  // namespace wrapper
