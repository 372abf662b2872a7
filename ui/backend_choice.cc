/*
 * Decides which backend a thread's windows get, and whether they could be seen at all. It uses the
 * ui_backend setting, the test-control socket variable and whether a display is named. "headless"
 * always wins. "sdl" skips the display check, yet still falls back to headless when SDL2 gives
 * this thread nothing.
 */
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>

#include "base/log.h"
#include "platform/core/environment.h"
#include "platform/core/machine_root.h"
#include "ui/backend.h"
#include "ui/sdl_backend.h"
#include "ui/test_control.h"

namespace ui {
namespace {

// True when DISPLAY or WAYLAND_DISPLAY holds a non-empty value; a variable set to an empty string
// counts as no display.
bool DisplayNamed() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return true;
  }
  return false;
}

}  // namespace

bool WindowsCanBeShown() {
  if (platform::SettingString("ui_backend", "") == "headless") return true;
  const std::optional<std::string> socket = platform::EnvironmentValue(kTestControlSocketEnv);
  if (socket && !socket->empty()) return true;
  return DisplayNamed() && SdlBackendForThisThread() != nullptr;
}

Backend& ChooseBackend() {
  const std::string wanted = platform::SettingString("ui_backend", "");
  if (wanted == "headless") return GetHeadlessBackend();
  const bool forced = wanted == "sdl";
  if (!forced && !wanted.empty()) {
    // Warns only once per process about an unrecognised value; the choice then goes on as if the
    // setting were empty.
    static std::once_flag told;
    std::call_once(told, [&] { TLOG("setting ui_backend \"{}\" is neither headless nor sdl; chosen by the display", wanted); });
  }
  if (!forced && !DisplayNamed()) return GetHeadlessBackend();
  if (Backend* sdl = SdlBackendForThisThread()) return *sdl;
  return GetHeadlessBackend();
}

}  // namespace ui
