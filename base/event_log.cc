#include "base/event_log.h"

#include <chrono>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "base/log.h"
#include "platform/files/append_file.h"
#include "platform/core/machine_root.h"

namespace base {
namespace {
namespace fs = std::filesystem;

// The setting names a file inside the machine root; anything that leaves the root is refused.
bool StaysInRoot(const fs::path& relative) {
  if (relative.empty() || relative.is_absolute() || relative.has_root_name()) return false;
  for (const fs::path& part : relative) {
    if (part == "..") return false;
  }
  return true;
}

}  // namespace

bool AppendEventLog(const std::string& name, const ReportParams& params) {
  const std::string file = platform::SettingString("event_log", "");
  if (file.empty()) return false;
  if (!StaysInRoot(fs::path(file))) {
    TLOG("event log {} is not a file under the machine root", file);
    return false;
  }
  const long long time_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  nlohmann::json event = {{"event", name}, {"params", params}, {"time_ms", time_ms}};
  // Text that is not UTF-8 must not cost the event: such bytes become U+FFFD.
  std::string line = event.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  // Written without following a link out of the machine root, at any step of the path.
  if (!platform::AppendToRootFile(fs::path(file), line)) {
    TLOG("event log {} not writable", (platform::MachineRootDir() / file).string());
    return false;
  }
  return true;
}

}  // namespace base
