#include "report_sdk/report/utils/folder_path.h"

#include <optional>

#include "platform/core/win_error.h"
#include "platform/files/file_info.h"
#include "platform/files/file_ops.h"
#include "platform/files/known_folders.h"

using platform::WString;
using platform::WStringView;

namespace utils {
namespace {

bool IsFolder(WStringView path) {
  const platform::Result<platform::FileAttributeData> data = platform::GetFileAttributesEx(path);
  return data.ok() && (data->attributes & platform::kFileAttributeDirectory);
}

}  // namespace

WString NormalizeSlashes(WStringView path) {
  WString out;
  out.reserve(path.size());
  for (char16_t c : path) {
    if (c == u'/') c = u'\\';
    if (c == u'\\' && !out.empty() && out.back() == u'\\') continue;
    out += c;
  }
  return out;
}

WString AppendBackslash(WStringView path) {
  WString out = NormalizeSlashes(path);
  if (out.empty() || out.back() != u'\\') out += u'\\';
  return out;
}

// True when no level of the path is "." or "..": then every level above an existing folder exists too.
bool PlainLevels(WStringView folder) {
  for (size_t start = 0; start < folder.size();) {
    size_t end = folder.find(u'\\', start);
    if (end == WString::npos) end = folder.size();
    const WStringView level = folder.substr(start, end - start);
    if (level == u"." || level == u"..") return false;
    start = end + 1;
  }
  return true;
}

bool CreateFolderPath(WStringView path) {
  WString folder = NormalizeSlashes(path);
  size_t first = folder.find(u'\\');
  if (first == WString::npos || first < 2) return false;
  folder = AppendBackslash(folder);
  // Levels are made from the top. Above an existing folder every level exists too, so the deepest
  // existing one is looked for from the bottom (usually the whole path or its parent), and the
  // levels below it, just seen missing, are made without a second look.
  size_t at = first;
  size_t seen_missing_from = WString::npos;
  if (PlainLevels(folder)) {
    size_t end = folder.size() - 1;
    while (end > first && !IsFolder(WStringView(folder).substr(0, end + 1))) end = folder.rfind(u'\\', end - 1);
    seen_missing_from = folder.find(u'\\', end + 1);
    if (end > first) at = seen_missing_from;
  }
  for (; at != WString::npos; at = folder.find(u'\\', at + 1)) {
    // Up to and with the backslash, so that a drive ("C:\") is asked about as its root.
    if (at < seen_missing_from && IsFolder(WStringView(folder).substr(0, at + 1))) continue;
    uint32_t error = platform::CreateDirectory(WStringView(folder).substr(0, at));
    if (error != platform::kErrorSuccess && !IsFolder(WStringView(folder).substr(0, at + 1))) return false;
  }
  return true;
}

bool CreateParentFolder(WStringView path) {
  WString normal = NormalizeSlashes(path);
  size_t last = normal.rfind(u'\\');
  return CreateFolderPath(last == WString::npos ? WStringView() : WStringView(normal).substr(0, last));
}

WString AppDataFolder() {
  WString folder = platform::GetFolderPath(platform::kCsidlAppData | platform::kCsidlFlagCreate).value_or(WString());
  if (folder.empty()) return folder;
  if (!IsFolder(folder)) CreateFolderPath(folder);
  while (!folder.empty() && folder.back() == u'\\') folder.pop_back();
  return folder;
}

}  // namespace utils
