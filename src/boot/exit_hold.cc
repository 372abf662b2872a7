#include "src/boot/exit_hold.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/core/machine_root.h"

namespace boot {

namespace {

constexpr char kExitHoldSetting[] = "exit_hold_ms";
constexpr char kExitHeldLine[] = "exit held\n";

long long hold_ms = 0;  // set once, before any thread starts

// Nothing of the program's is left to lean on here: the line goes out by write(2), and the wait is
// the system's (the base clock is gone by now). A line that cannot be written leaves the hold as it
// is; the test that asked for it then sees the run end late.
void HoldAtExit() {
  [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, kExitHeldLine, sizeof(kExitHeldLine) - 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(hold_ms));
}

}  // namespace

void HoldExitWhenAsked() {
  hold_ms = platform::SettingInt(kExitHoldSetting, 0);
  if (hold_ms > 0) std::atexit(HoldAtExit);
}

}  // namespace boot
