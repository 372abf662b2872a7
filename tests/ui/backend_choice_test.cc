// Which backend a window gets: the setting, else the display; SDL2 is mapped only when a display is
// tried, and a display that does not answer leaves the window headless with one log line. Each case
// runs in a process of its own: SDL2 starts once per process, and the process has one logger.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <fstream>
#include <string>
#include <nlohmann/json.hpp>

#include "base/logger.h"
#include "platform/core/machine_json.h"
#include "platform/core/machine_root.h"
#include "tests/src/log_lines.h"
#include "tests/support/run_program.h"
#include "tests/ui/test_window.h"
#include "tests/ui/ui_test_support.h"
#include "ui/skin_archive.h"

namespace {

struct BackendCase {
  const char* what;
  const char* setting;  // ui_backend; empty: none
  const char* display;  // DISPLAY; empty: none
  bool sdl_mapped;
  // The start of the one line it gives; empty: no line on the display, SDL2 or the setting.
  const char* expected_log;
};

// Display :64999 has no server.
const BackendCase kCases[] = {
    {"no setting, no display", "", "", false, ""},
    {"headless, though a display is named", "headless", ":64999", false, ""},
    {"sdl, where the display does not answer", "sdl", ":64999", true, "no display for windows ("},
    {"an unknown value, no display", "tiles", "", false,
     "setting ui_backend \"tiles\" is neither headless nor sdl; chosen by the display"},
};

bool SdlMapped() {
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    if (line.find("libSDL2") != std::string::npos) return true;
  }
  return false;
}

void OpenWindow(const BackendCase& c) {
  ::unsetenv("WAYLAND_DISPLAY");
  if (*c.display != '\0') {
    ::setenv("DISPLAY", c.display, 1);
  } else {
    ::unsetenv("DISPLAY");
  }
  nlohmann::json settings = platform::Settings();
  if (*c.setting != '\0') settings["ui_backend"] = c.setting;
  ASSERT_TRUE(platform::WriteSettings(settings));
  ui::UseSkinArchive(u"C:\\Program Files\\Tessaro",
                     ui_test::MakeZip({{"window.xml", R"(<Window size="200,100"><Button name="ok"/></Window>)"}}));
  ui_test::TestWindow window;
  ASSERT_TRUE(window.Create(0, u"Chosen", {}));
  EXPECT_NE(window.FindControl("ok"), nullptr);
  EXPECT_TRUE(window.Screenshot((platform::MachineRootDir() / "chosen.png").string()));
  window.Close(3);
  EXPECT_EQ(window.ShowModal(), 3);
  EXPECT_EQ(SdlMapped(), c.sdl_mapped);
  ui::UseSkinArchive(u"", "");
}

TEST(BackendChoice, TheSettingElseTheDisplayChooses) {
  const std::string mark = testing_support::ChildMark();
  if (mark.rfind("backend-", 0) == 0) {
    base::Logger::Instance().Open("velmora_install", std::ios::app);
    OpenWindow(kCases[std::stoul(mark.substr(8))]);
    base::Logger::Instance().Close();
    return;
  }
  for (size_t i = 0; i < std::size(kCases); ++i) {
    const BackendCase& c = kCases[i];
    testing_support::TempMachineRoot root;
    testing_support::ProgramRun run =
        testing_support::RunTestInChild("BackendChoice.TheSettingElseTheDisplayChooses", "backend-" + std::to_string(i));
    EXPECT_EQ(run.exit_code, 0) << c.what << "\n" << run.out;
    int told = 0;
    std::string all;
    for (const auto& [function, message] : testing_support::ReadLogLines()) {
      all += function + ": " + message + "\n";
      const bool told_here = *c.expected_log != '\0'
                                 ? message.rfind(c.expected_log, 0) == 0
                                 : message.find("display") != std::string::npos ||
                                       message.find("ui_backend") != std::string::npos ||
                                       message.find("SDL2") != std::string::npos;
      if (told_here) ++told;
    }
    EXPECT_EQ(told, *c.expected_log != '\0' ? 1 : 0) << c.what << "\n" << all;
  }
}

}  // namespace
