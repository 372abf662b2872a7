// A window's frame: its layout after a resize, its screenshot (rounded corners, shadow, background),
// its icons, and what a window opens with when its skin or pictures are bad.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "base/logger.h"
#include "tests/src/log_lines.h"
#include "tests/support/run_program.h"
#include "tests/ui/test_window.h"
#include "tests/ui/ui_test_support.h"
#include "platform/core/machine_json.h"
#include "platform/core/machine_root.h"
#include "ui/skin_archive.h"

namespace {

namespace fs = std::filesystem;

// A 200x100 window with corner radius 6, shadow 2 and background 0xFF336699; "top" takes the first
// 30 rows and "rest" the remainder, filled by the green picture the fixture packs.
const char kFrameSkin[] = R"(<Window size="200,100" roundcorner="6" shadow="2" bkcolor="#FF336699">
  <Label name="top" height="30"/><Label name="rest" bkimage="img/fill.png"/></Window>)";

// Reads a screenshot back into a ui::Surface that owns the cairo surface.
ui::Surface ReadPng(const fs::path& path) { return ui::AdoptSurface(cairo_image_surface_create_from_png(path.c_str())); }

class WindowFrame : public testing::Test {
 protected:
  // Screenshots go inside the temporary machine root and are removed with it.
  fs::path Shot(const char* name) { return root_.root().dir() / name; }
  // Each test of the fixture gets a headless root whose zip holds kFrameSkin as window.xml and a
  // 4x4 opaque green fill.png.
  ui_test::HeadlessRoot root_{{{"window.xml", kFrameSkin}, {"img/fill.png", ui_test::SolidPng(4, 4, 0xFF00AA00)}}};
};

TEST_F(WindowFrame, AResizePlacesTheControlsAgain) {
  ui_test::TestWindow window;
  ASSERT_TRUE(window.Create(0, u"Frame", {}));
  EXPECT_EQ(window.GetClientSize(), (ui::Size{200, 100}));
  // Before any resize "rest" gets the skin's 100 rows less the 30 of "top", which is 70.
  EXPECT_EQ(window.FindControl("rest")->GetPos(), (ui::Rect{0, 30, 200, 70}));
  window.ResizeClient(200, 160);
  ASSERT_TRUE(window.Screenshot(Shot("tall.png")));
  // After growing to 160 rows, "rest" gets 160 - 30 = 130.
  EXPECT_EQ(window.FindControl("rest")->GetPos(), (ui::Rect{0, 30, 200, 130}));
  ui::Surface shot = ReadPng(Shot("tall.png"));
  ASSERT_NE(shot, nullptr);
  EXPECT_EQ(cairo_image_surface_get_height(shot.get()), 160);
  // The stretched picture fills the grown control down to its bottom.
  EXPECT_EQ(ui_test::PixelAt(shot, 100, 150), 0xFF00AA00u);
  // A size from the creator wins over the skin's.
  ui_test::TestWindow sized;
  // No position but a size of 120x90, so "rest" becomes 120 wide and 90 - 30 = 60 tall.
  ASSERT_TRUE(sized.Create(0, u"Sized", {std::nullopt, ui::Size{120, 90}}));
  EXPECT_EQ(sized.FindControl("rest")->GetPos(), (ui::Rect{0, 30, 120, 60}));
}

TEST_F(WindowFrame, TheScreenshotHasRoundCornersAShadowAndTheBackground) {
  ui_test::TestWindow window;
  ASSERT_TRUE(window.Create(0, u"Frame", {}));
  ASSERT_TRUE(window.Screenshot(Shot("frame.png")));
  ui::Surface shot = ReadPng(Shot("frame.png"));
  ASSERT_NE(shot, nullptr);
  EXPECT_EQ(cairo_image_surface_get_width(shot.get()), 200);
  // The top byte is alpha; both opposite corners are cut away by the radius-6 rounding.
  EXPECT_EQ(ui_test::PixelAt(shot, 0, 0) >> 24, 0u) << "outside the rounded corner";
  EXPECT_EQ(ui_test::PixelAt(shot, 199, 99) >> 24, 0u);
  // Row 15 lies inside "top", which has no picture, so the window background shows unchanged.
  EXPECT_EQ(ui_test::PixelAt(shot, 100, 15), 0xFF336699u) << "the background";
  // The shadow darkens the border, most at the outermost pixel.
  const uint32_t outer = ui_test::PixelAt(shot, 100, 0);
  const uint32_t next = ui_test::PixelAt(shot, 100, 1);
  // The blue byte is compared: row 0 is darker than row 1, and row 1 is darker than the
  // background's 0x99, as a 2-pixel shadow gives; row 2 is already past it.
  EXPECT_LT(outer & 0xFF, next & 0xFF);
  EXPECT_LT(next & 0xFF, 0x99u);
  EXPECT_EQ(ui_test::PixelAt(shot, 100, 2), 0xFF336699u);
  // A screenshot into a folder that does not exist returns false.
  EXPECT_FALSE(window.Screenshot((Shot("no such folder") / "x.png").string()));
}

TEST_F(WindowFrame, IconsComeFromBytesOrAnIconFileOfTheMachine) {
  ui_test::TestWindow window;
  ASSERT_TRUE(window.Create(0, u"Frame", {}));
  EXPECT_TRUE(window.SetIcons(ui_test::SolidPng(32, 32, 0xFF112233)));
  // Bytes that decode as no picture are refused as icons.
  EXPECT_FALSE(window.SetIcons("not an icon"));
  fs::create_directories(root_.root().DriveC() / "Temp" / "installer_res");
  // The file holds PNG bytes under an .ico name, is written below the machine root's drive C, and
  // is then named by its Windows path.
  std::ofstream(root_.root().DriveC() / "Temp" / "installer_res" / "app.ico", std::ios::binary)
      << ui_test::SolidPng(16, 16, 0xFF112233);
  EXPECT_TRUE(window.SetIconsFromFile(u"C:\\Temp\\installer_res\\app.ico"));
  // A missing icon file gives false.
  EXPECT_FALSE(window.SetIconsFromFile(u"C:\\Temp\\installer_res\\missing.ico"));
}

// One bad-input scenario driven through OpenWithBadInput, with the log line it must produce.
struct BadCase {
  const char* what;
  ui_test::Entries skin;  // the skin zip's entries; empty: no zip
  // When set, the zip loses its last 30 bytes before it is installed.
  bool truncate_zip;
  const char* expected_log;  // the start of the one line it gives
};

// Each expected_log is checked only as the start of a message; for the truncated zip only its
// fixed beginning is given.
const BadCase kBadCases[] = {
    {"a skin that is not XML", {{"window.xml", "<Window size=\"200,100\"><Label"}}, false, "skin window.xml is not XML"},
    {"a skin missing from the zip", {{"other.xml", kFrameSkin}}, false, "skin window.xml not found"},
    {"a skin naming a missing picture",
     {{"window.xml", R"(<Window size="200,100"><Label name="top" bkimage="img/none.png"/></Window>)"}}, false,
     "picture img/none.png not found"},
    {"a skin naming an unknown control",
     {{"window.xml", R"(<Window size="200,100"><Slider name="s"/><Label name="top"/></Window>)"}}, false,
     "skin window.xml: unknown element <Slider>"},
    {"a truncated zip", {{"window.xml", kFrameSkin}}, true, "skin zip of "},
};

// The window must still create, show, screenshot twice, close and run modally despite the bad
// input; the archive is reset at the end so the next case starts with none.
void OpenWithBadInput(const BadCase& c, const fs::path& root_dir) {
  // The current settings are read and only the backend is changed, so other settings stay as they
  // are.
  nlohmann::json settings = platform::Settings();
  settings["ui_backend"] = "headless";
  ASSERT_TRUE(platform::WriteSettings(settings));
  std::string zip = ui_test::MakeZip(c.skin);
  // Cutting 30 bytes removes the records at the end of the archive.
  if (c.truncate_zip) zip.resize(zip.size() - 30);
  ui::UseSkinArchive(u"C:\\Program Files\\Tessaro", zip);
  ui_test::TestWindow window;
  ASSERT_TRUE(window.Create(0, u"Bad", {})) << c.what;
  window.ShowWindow(true);
  // Drawn twice: a missing picture is told of once.
  EXPECT_TRUE(window.Screenshot((root_dir / "bad.png").string())) << c.what;
  EXPECT_TRUE(window.Screenshot((root_dir / "bad.png").string())) << c.what;
  // The close is requested before the modal loop starts, and ShowModal must still return its code
  // 2 instead of blocking.
  window.Close(2);
  EXPECT_EQ(window.ShowModal(), 2) << c.what;
  ui::UseSkinArchive(u"", "");
}

// Each case gets a fresh temporary root for its iteration, so settings and files do not carry over
// between cases.
TEST(WindowBadInput, AWindowStillOpensWithWhatItHas) {
  for (const BadCase& c : kBadCases) {
    testing_support::TempMachineRoot root;
    OpenWithBadInput(c, root.dir());
  }
  // Without any skin: the fallback size and no controls.
  ui_test::HeadlessRoot root;
  ui_test::TestWindow window;
  ASSERT_TRUE(window.Create(0, u"Bare", {}));
  // With no archive the window falls back to 400x300, and none of the skin's controls exist.
  EXPECT_EQ(window.GetClientSize(), (ui::Size{400, 300}));
  EXPECT_EQ(window.FindControl("top"), nullptr);
}

// Each bad input gives one clear line in the log (in a process of its own: one logger).
TEST(WindowBadInput, EachBadInputGivesOneLogLine) {
  // The parent has no "bad-input-" mark; each child started below carries "bad-input-<i>" and runs
  // only case i.
  const std::string mark = testing_support::ChildMark();
  if (mark.rfind("bad-input-", 0) == 0) {
    base::Logger::Instance().Open("velmora_install", std::ios::app);
    // substr(10) skips the 10 characters of "bad-input-", so "bad-input-4" selects index 4; the
    // child writes into the machine root it runs under.
    OpenWithBadInput(kBadCases[std::stoul(mark.substr(10))], platform::MachineRootDir());
    // Closed before returning so the child's lines are complete when the parent reads the log.
    base::Logger::Instance().Close();
    return;
  }
  for (size_t i = 0; i < std::size(kBadCases); ++i) {
    const BadCase& c = kBadCases[i];
    // A fresh root per case, so ReadLogLines afterwards sees only this child's log.
    testing_support::TempMachineRoot root;
    testing_support::ProgramRun run = testing_support::RunTestInChild(
        "WindowBadInput.EachBadInputGivesOneLogLine", "bad-input-" + std::to_string(i));
    ASSERT_EQ(run.exit_code, 0) << c.what << run.out;
    int told = 0;
    std::string all;
    for (const auto& [function, message] : testing_support::ReadLogLines()) {
      all += function + ": " + message + "\n";
      // Exactly one matching line is required, so a missing picture reported on both draws fails.
      if (message.rfind(c.expected_log, 0) == 0) ++told;
    }
    EXPECT_EQ(told, 1) << c.what << "\n" << all;
  }
}

}  // namespace
