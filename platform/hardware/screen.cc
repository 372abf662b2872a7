/*
 * Answers the primary screen's pixel size, density and physical size. A machine.json "screen"
 * object gives the facts field by field and false gives none; any other value falls back to
 * ReadHostScreen. That walks the DRM connectors in sorted name order and takes the first connected
 * one: its preferred mode from the first line of "modes" and its size from the EDID.
 */
#include "platform/hardware/screen.h"

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "platform/core/machine_json.h"
#include "platform/core/small_file.h"

namespace platform {
namespace fs = std::filesystem;

namespace {

// A key that is missing or not an integer gets the fallback, so {"width": "1920"} yields width 0.
int32_t Field(const nlohmann::json& screen, const char* key, int32_t fallback) {
  const auto it = screen.find(key);
  return it != screen.end() && it->is_number_integer() ? it->get<int32_t>() : fallback;
}

std::string FirstLine(const fs::path& file) {
  std::istringstream in(ReadSmallFile(file).value_or(std::string()));
  std::string line;
  std::getline(in, line);
  return line;
}

}  // namespace

std::optional<ScreenFacts> ReadHostScreen(const fs::path& drm_dir) {
  std::vector<fs::path> connectors;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(drm_dir, error)) {
    if (fs::exists(entry.path() / "status")) connectors.push_back(entry.path());
  }
  std::sort(connectors.begin(), connectors.end());
  for (const fs::path& connector : connectors) {
    // A missing status file reads as an empty line, so an unreadable connector is skipped like a
    // disconnected one.
    if (FirstLine(connector / "status") != "connected") continue;
    ScreenFacts facts;
    std::istringstream mode(FirstLine(connector / "modes"));
    char times = 0;
    // The mode line "1920x1080" reads as 1920, the 'x' into `times`, then 1080; a missing "modes"
    // file fails the stream and leaves both at 0.
    mode >> facts.width >> times >> facts.height;
    // EDID bytes 21 and 22: the image's width and height in centimetres.
    const std::string edid = ReadSmallFile(connector / "edid").value_or(std::string());
    if (edid.size() > 22) {
      // For example, byte 21 holding 53 gives width_mm 530.
      facts.width_mm = static_cast<uint8_t>(edid[21]) * 10;
      facts.height_mm = static_cast<uint8_t>(edid[22]) * 10;
    }
    return facts;
  }
  return std::nullopt;
}

std::optional<ScreenFacts> GetScreenFacts() {
  const nlohmann::json screen = MachineValue("screen");
  if (screen.is_boolean() && !screen.get<bool>()) return std::nullopt;
  if (screen.is_object()) {
    return ScreenFacts{Field(screen, "width", 0), Field(screen, "height", 0), Field(screen, "dpi", 96),
                       Field(screen, "width_mm", 0), Field(screen, "height_mm", 0)};
  }
  return ReadHostScreen("/sys/class/drm");
}

}  // namespace platform
