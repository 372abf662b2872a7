/*
 * Finds processes by executable name through a platform snapshot. It derives the running
 * executable's folder and stem from its path and builds locale codes with a placeholder for parts
 * that cannot be read.
 */
#include "base/process.h"

#include "base/text_conv.h"
#include "platform/hardware/user_locale.h"

namespace base {

using platform::WString;
using platform::WStringView;

namespace {

constexpr char16_t kDefaultValue[] = u"DEFAULT_VALUE";

WString FileNameOf(WStringView path) {
  size_t sep = path.find_last_of(u"\\/");
  // Both separators count; a path with neither is returned whole.
  return WString(sep == WStringView::npos ? path : path.substr(sep + 1));
}

}  // namespace

std::vector<platform::ProcessHandle> OpenProcessesByName(WStringView exe_name) {
  std::vector<platform::ProcessHandle> handles;
  if (exe_name.empty()) return handles;
  auto snapshot = platform::SnapshotProcesses(exe_name);
  if (!snapshot) return handles;
  for (const platform::ProcessEntry& entry : *snapshot) {
    platform::OpenProcessResult opened = platform::OpenProcess(entry.pid);
    if (opened.error == 0) handles.push_back(std::move(opened.process));
  }
  return handles;
}

uint32_t FindProcessIdByName(WStringView exe_name) {
  if (exe_name.empty()) return 0;
  auto snapshot = platform::SnapshotProcesses(exe_name);
  // Takes the first entry without opening it, so it can name a process that OpenProcessesByName
  // leaves out.
  return snapshot && !snapshot->empty() ? snapshot->front().pid : 0;
}

WString GetCurrentModuleDir() {
  // One module: the code is linked into the executable.
  WString path = GetExePath();
  size_t sep = path.find_last_of(u"\\/");
  if (sep == WString::npos) return {};
  return path.substr(0, sep);
}

WString GetExeStem() {
  WString name = FileNameOf(GetExePath());
  size_t dot = name.rfind(u'.');
  // Only the last dot is cut: "a.tar.gz" gives "a.tar", and a name without a dot is unchanged.
  return dot == WString::npos ? name : name.substr(0, dot);
}

WString GetUserCountryCode() { return platform::UserLocaleCountry().value_or(kDefaultValue); }

WString GetUserLocaleName() {
  return platform::UserLocaleLanguage().value_or(kDefaultValue) + u"-" + GetUserCountryCode();
}

}  // namespace base
