// The desktop's own programs (the web-page opener, the X clipboard's tool, the folder dialog), used
// where a desktop session is present. They run as this process's account, which is the machine's
// (machine_account.h); with root's rights only in root's own machine. Each runs from the descriptor
// its check opened (OpenTrustedHostCodeFile), so the file that runs is the file that was checked; a
// script that runs as root does so only through an interpreter that passes the same check. Their
// argv is given element by element, never through a shell.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/result.h"
#include "platform/files/code_trust.h"

namespace platform {

// A display is named (DISPLAY or WAYLAND_DISPLAY is set and not empty) and settings.json
// "desktop_tools" is not false.
bool DesktopSessionPresent();

// The program a setting of settings.json names (an absolute host path), else `default_path`,
// opened for running; none when the file is missing or could be changed by an account this process
// does not trust, directly or through a folder on the way to it.
std::optional<TrustedCodeFile> FindDesktopTool(const char* setting, const char* default_path);

// Starts the tool and returns once it runs; it is never waited for and leaves no process behind
// when it ends. 2 when it could not be started, 5 when it may not run (with a line that says why).
Result<> StartDesktopTool(const TrustedCodeFile& tool, const std::vector<std::string>& arguments);

struct DesktopToolRun {
  std::vector<std::string> arguments;
  std::string input;  // given on its standard input
  // Then it is ended and the run fails with 1460; none: it is waited for as long as it runs.
  std::optional<std::chrono::milliseconds> limit;
  bool keep_output = false;  // its standard output comes back; otherwise it goes nowhere
};

struct DesktopToolEnd {
  int exit_code = 0;   // 128 + the signal for a tool that a signal ended
  std::string output;  // what it printed, at most kDesktopToolOutputLimit bytes (the rest is dropped)
};
constexpr size_t kDesktopToolOutputLimit = 64 * 1024;

// Runs the tool and waits for its end. Fails as StartDesktopTool does; a tool that stops reading
// its input ends the input, never this process.
Result<DesktopToolEnd> RunDesktopTool(const TrustedCodeFile& tool, const DesktopToolRun& run);

// For tests: called after a tool passed its check and before it runs.
void SetDesktopToolCheckedHookForTesting(std::function<void()> hook);

}  // namespace platform
