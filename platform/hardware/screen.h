// The primary screen as the screen's device context (GetDC(NULL) with GetDeviceCaps: LOGPIXELSX,
// HORZSIZE, VERTSIZE) and GetSystemMetrics (SM_CXSCREEN, SM_CYSCREEN) report it. machine.json
// "screen" describes it: {"width": 1920, "height": 1080, "dpi": 96, "width_mm": 527, "height_mm":
// 296} (a field left out: 0, dpi 96), or false: there is no screen device context. Without it the
// host's first connected display answers (its preferred mode and the size its EDID gives, at 96
// pixels per inch), else there is none.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace platform {

struct ScreenFacts {
  int32_t width = 0;     // pixels
  int32_t height = 0;
  int32_t dpi = 96;      // logical pixels per inch, horizontally
  int32_t width_mm = 0;  // physical size
  int32_t height_mm = 0;
};

// None when no screen device context can be had.
std::optional<ScreenFacts> GetScreenFacts();

// The first connector under a DRM class folder ("/sys/class/drm"; tests pass a fixture tree) whose
// status is "connected", in name order; none when no connector is.
std::optional<ScreenFacts> ReadHostScreen(const std::filesystem::path& drm_dir);

}  // namespace platform
