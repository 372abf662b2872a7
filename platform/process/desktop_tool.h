// The desktop's own programs (the web-page opener, the X clipboard's tool), used where a desktop
// session is present. They run for the desktop user (the owner of the machine root): an installer
// that runs as root starts them under that user's ids, so a browser never runs with root's rights.
// Their argv is given element by element, never through a shell.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/result.h"

namespace platform {

// A display is named (DISPLAY or WAYLAND_DISPLAY is set and not empty) and settings.json
// "desktop_tools" is not false.
bool DesktopSessionPresent();

// The program a setting of settings.json names (a host path), else `default_path`; none when the
// file is missing or could be changed by an account this process does not trust.
std::optional<std::filesystem::path> FindDesktopTool(const char* setting, const char* default_path);

// Starts the program and returns once it runs; it is never waited for and leaves no process behind
// when it ends. 2 when it could not be started.
Result<> StartDesktopTool(const std::filesystem::path& program, const std::vector<std::string>& arguments);

// Runs the program with `input` on its standard input and waits for it, at most `limit` (then it is
// ended and the result is 1460). Gives its exit code.
Result<int> RunDesktopTool(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                           std::string_view input, std::chrono::milliseconds limit);

}  // namespace platform
