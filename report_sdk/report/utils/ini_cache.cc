#include "report_sdk/report/utils/ini_cache.h"

#include "platform/core/no_destructor.h"
#include "platform/files/profile_string.h"

using platform::WString;

namespace utils {
namespace {

// The read buffer of 260 characters, of which the read is offered 259: values come back cut to 258.
constexpr size_t kReadSize = 259;

}  // namespace

IniCache& IniCache::Instance() {
  static platform::NoDestructor<IniCache> cache;  // the client's threads may still read it at exit
  return *cache;
}

WString IniCache::Read(const WString& file, const WString& section, const WString& key, const WString& default_value) {
  std::lock_guard<std::mutex> hold(lock_);
  Keys& keys = files_[file][section];
  auto it = keys.find(key);
  if (it != keys.end()) return it->second.text;
  // Without a file name (no application key) the value lives in memory only.
  WString text = file.empty() ? default_value
                              : platform::GetPrivateProfileStringW(section, key, default_value, kReadSize, file);
  keys.emplace(key, Value{text, false});
  return text;
}

void IniCache::Set(const WString& file, const WString& section, const WString& key, const WString& value) {
  std::lock_guard<std::mutex> hold(lock_);
  files_[file][section][key] = Value{value, true};
}

void IniCache::Flush() {
  std::lock_guard<std::mutex> hold(lock_);
  for (auto& [file, sections] : files_) {
    if (file.empty()) continue;
    for (auto& [section, keys] : sections) {
      for (auto& [key, value] : keys) {
        if (value.changed && platform::WritePrivateProfileString(section, key, value.text, file) == 0) {
          value.changed = false;
        }
      }
    }
  }
}

}  // namespace utils
