#include "platform/files/known_folders.h"

#include <string>

#include "platform/files/file_info.h"
#include "platform/core/machine_json.h"
#include "platform/core/process_env.h"

namespace platform {
namespace {

std::optional<WString> StandardFolder(int folder) {
  switch (folder) {
    case kCsidlDesktop: return u"C:\\Users\\" + UserName() + u"\\Desktop";
    case kCsidlCommonPrograms: return WString(u"C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs");
    case kCsidlAppData: return u"C:\\Users\\" + UserName() + u"\\AppData\\Roaming";
    case kCsidlProgramFiles: return WString(u"C:\\Program Files");
    default: return std::nullopt;
  }
}

}  // namespace

std::optional<WString> GetFolderPath(int csidl) {
  const int folder = csidl & ~kCsidlFlagCreate;
  std::optional<WString> path = StandardFolder(folder);
  nlohmann::json described = MachineValue("known_folders");
  if (described.is_object()) {
    auto it = described.find(std::to_string(folder));
    if (it != described.end()) {
      path = it->is_string() ? std::optional<WString>(Utf8ToUtf16(it->get<std::string>())) : std::nullopt;
    }
  }
  if (!path || path->empty()) return std::nullopt;
  if (csidl & kCsidlFlagCreate) {
    if (!CreateDirectoryTree(*path).ok()) return std::nullopt;
  }
  return path;
}

}  // namespace platform
