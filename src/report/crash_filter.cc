/*
 * Crash handling runs down one chain: InstallCrashFilter registers a lambda with the platform, the
 * lambda calls CrashFilter, and CrashFilter calls HandleCrash. HandleCrash sends one event with
 * just the code. It then maps the faulting address and each captured frame to a module through
 * ModuleOfAddress and sends the enlarged map under the same event name.
 */
#include "src/report/crash_filter.h"

#include <chrono>
#include <map>

#include <fmt/format.h>

#include "base/clock.h"
#include "base/log.h"
#include "src/config/global_config.h"
#include "src/report/reporter.h"

namespace feedback {
namespace {

// Frame capture and the frame loop share this bound, so at most eight detail_code_N keys are sent
// (0 to 7).
constexpr int kMaxFrames = 8;
constexpr auto kReportWait = std::chrono::milliseconds(2000);
// The handler's own two seconds and its reports fit well within this; past it the process ends
// even when the handler hangs on a lock the crashing thread held.
constexpr auto kWatchdog = std::chrono::milliseconds(10000);

}  // namespace

// Keeps the text after the last slash or backslash. For example, a module path "C:\\x\\y.dll"
// yields "y.dll". No module or an empty path yields "Unknown" with a null base.
ModuleRecord ModuleOfAddress(const void* address) {
  const std::optional<platform::ModuleInfo> module = platform::ModuleContaining(address);
  if (!module || module->path.empty()) return {"Unknown", nullptr};
  const size_t slash = module->path.find_last_of("\\/");
  return {slash == std::string::npos ? module->path : module->path.substr(slash + 1), module->base};
}

// A captureless lambda converts to this constant function pointer.
int (*const HandleCrash)(const platform::CrashRecord& crash) = [](const platform::CrashRecord& crash) -> int {
  const uint32_t code = crash.code;
  const void* address = crash.address;
  void* frames[kMaxFrames];
  const int count = platform::CaptureStackFrames(frames, kMaxFrames);

  // The bare code goes out first, before any module lookups run.
  std::map<std::string, std::string> params{{"code", std::to_string(code)}, {"type", "0"}};
  params["installer_version"] = config::GetInstallerVersion();
  velmora_report::Reporter::GetInstance().Report("installer_crash", params);
  TLOG("Crash detected! Code: 0x{}, Address: {}", fmt::format("{:X}", code), address);

  const ModuleRecord module = ModuleOfAddress(address);
  TLOG("Module: {} Base: {}", module.name, module.base);
  params["type"] = "1";
  params["extra_code"] = fmt::format("{}|{}|{}", module.name, fmt::ptr(module.base), fmt::ptr(address));
  TLOG("frames {}", count);
  for (int i = 0; i < count && i < kMaxFrames; ++i) {
    const ModuleRecord frame_module = ModuleOfAddress(frames[i]);
    TLOG("[{}] {} {} {}", i, frame_module.name, frame_module.base, static_cast<const void*>(frames[i]));
    // For an "Unknown" frame the base is null, so the offset is the absolute address.
    const uint64_t offset =
        reinterpret_cast<uintptr_t>(frames[i]) - reinterpret_cast<uintptr_t>(frame_module.base);
    params["detail_code_" + std::to_string(i)] = fmt::format("{}|{}", frame_module.name, offset);
  }
  velmora_report::Reporter::GetInstance().Report("installer_crash", params);
  // This gives the reporter time to send before the default action ends the process.
  base::CurrentClock().SleepFor(kReportWait);
  return 0;
};

int CrashFilter(const platform::CrashRecord& crash) { return HandleCrash(crash); }

void InstallCrashFilter() {
  // The platform's handler ignores the filter's return value, and kWatchdog bounds how long the
  // handler may run.
  platform::InstallCrashHandler([](const platform::CrashRecord& crash) { CrashFilter(crash); }, kWatchdog);
}

}  // namespace feedback
