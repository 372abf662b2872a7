#include "report_sdk/report/utils/settings_files.h"

#include "report_sdk/report/utils/folder_path.h"

using platform::WString;
using platform::WStringView;

namespace utils {
namespace {

WString SettingsPath(std::string_view app_key, WStringView folder) {
  const WString key = platform::Utf8ToUtf16(app_key);
  const WString app_data = AppDataFolder();
  if (key.empty() || app_data.empty()) return {};
  WString path = AppendBackslash(app_data) + WString(folder) + key + u".ini";
  // A folder that cannot be made shows when the file is written, which is not reported either.
  CreateParentFolder(path);
  return path;
}

}  // namespace

WString SignetIniPath(std::string_view app_key) { return SettingsPath(app_key, u"Quillon\\SignetConfig\\"); }

WString NvIniPath(std::string_view app_key) { return SettingsPath(app_key, u"Quillon\\NvConfig\\"); }

}  // namespace utils
