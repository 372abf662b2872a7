/*
 * Loads the identity library once per process and starts it through its entry "a1", passing the
 * application key from the settings and a JSON object of start settings; the identity record is
 * then read through "b". VorlaZuno wraps this: Init starts the library under its own mutex, and
 * GetVorlaId caches the record's text once it is non-empty. The channel instance decides whether
 * GetZuno40 passes that text on. JsonEscape and MapToJsonText build the start settings text.
 */
#include "common/vorla_zuno.h"

#include <cstring>

#include <fmt/format.h>

#include "base/log.h"
#include "base/process.h"
#include "base/text_conv.h"
#include "common/zuno_channel.h"
#include "platform/core/machine_root.h"
#include "platform/core/no_destructor.h"
#include "platform/core/process_env.h"
#include "platform/files/file_info.h"
#include "platform/process/library.h"
#include "probe/machine_guid.h"

using platform::WString;

namespace vorla_zuno {
namespace {

using StartEntry = int (*)(const char* app_key, int reserved, const char* empty, const char* settings,
                           const char* empty2, uint8_t flag);
using QueryEntry = int (*)(const char* app_key, uint8_t* record, int size);

constexpr char16_t kLibraryName[] = u"vorla.dll";
// The identity library's application key: 16 upper-case letters and digits.
constexpr const char* kAppKeySetting = "vorla_app_key";
constexpr const char* kDefaultAppKey = "TSO3AL8JCF46AY3W";

std::mutex g_init_mutex;
bool g_started = false;
std::mutex g_cache_mutex;
std::string g_identity;

}  // namespace

VorlaSdk& VorlaSdk::Instance() {
  static platform::NoDestructor<VorlaSdk> sdk;  // the library is never unloaded, so its state stays too
  return *sdk;
}

int32_t VorlaSdk::Load(const std::optional<WString>& folder) {
  if (module_) return kOk;
  if (!folder) return kNoFolder;
  WString path;
  if (folder->empty()) {
    const WString exe = platform::ExecutablePathW();
    if (exe.empty()) return kNoExePath;
    size_t separator = exe.rfind(u'\\');
    if (separator == WString::npos) return kNoSeparator;
    path = exe.substr(0, separator);
  } else {
    path = *folder;
  }
  if (path.back() != u'\\') path += u'\\';
  path += kLibraryName;
  // Checking for the file first gives a missing library its own code, kNoLibraryFile, apart from a
  // file that exists but fails to load.
  if (!platform::GetFileAttributesEx(path).ok()) return kNoLibraryFile;
  module_ = platform::LoadLibrary(path).module;
  return module_ ? kOk : kLoadFailed;
}

int32_t VorlaSdk::Start(SettingsMap settings, uint8_t flag, const std::optional<WString>& folder) {
  std::lock_guard<std::mutex> lock(start_mutex_);
  if (started_) return kOk;
  if (int32_t loaded = Load(folder); loaded != kOk) return loaded;
  auto start = reinterpret_cast<StartEntry>(platform::GetProcAddress(module_, "a1"));
  if (!start) return kNoStartEntry;
  const std::string settings_text = settings.empty() ? std::string() : MapToJsonText(settings);
  const std::string app_key = platform::SettingString(kAppKeySetting, kDefaultAppKey);
  // app_key_ and started_ are set only after "a1" returns 0. A failed start therefore leaves the
  // object open to another attempt, while the loaded module stays.
  if (start(app_key.c_str(), 0, "", settings_text.c_str(), "", flag) != 0) return kStartFailed;
  app_key_ = app_key;
  started_ = true;
  return kOk;
}

const uint8_t* VorlaSdk::QueryId() {
  std::lock_guard<std::mutex> lock(query_mutex_);
  // The library is asked only while the first byte is zero; once a record is stored, every later
  // call returns it unchanged.
  if (started_ && record_[0] == 0 && module_) {
    if (auto query = reinterpret_cast<QueryEntry>(platform::GetProcAddress(module_, "b"))) {
      // The answer lands in a zeroed local buffer and is copied only on success, so a failing call
      // never leaves partial bytes in record_.
      uint8_t buffer[kIdentityRecordSize] = {};
      if (query(app_key_.c_str(), buffer, static_cast<int>(kIdentityRecordSize)) == 0) {
        std::memcpy(record_, buffer, kIdentityRecordSize);
      }
    }
  }
  return record_;
}

bool VorlaZuno::Init() {
  std::lock_guard<std::mutex> lock(g_init_mutex);
  if (g_started) return true;
  const WString folder = base::GetCurrentModuleDir();
  const SettingsMap settings = {{"GUID", base::vezk_guid::GetMachineGuid()}};
  g_started = VorlaSdk::Instance().Start(settings, 1, folder) == VorlaSdk::kOk;
  // The fallback uses no settings, flag 0 and the executable's folder. If the first attempt
  // already loaded the module, Load keeps that module, so only the start entry is called again.
  if (!g_started) g_started = VorlaSdk::Instance().Start({}, 0, WString()) == VorlaSdk::kOk;
  return g_started;
}

std::string VorlaZuno::GetVorlaId() {
  {
    std::lock_guard<std::mutex> lock(g_cache_mutex);
    if (!g_identity.empty()) return g_identity;
  }
  // Init takes its own mutex, so it runs outside the cache lock. A record that is still empty
  // gives an empty identity, which is not cached, so the next call asks again.
  if (!Init()) return std::string();
  std::lock_guard<std::mutex> lock(g_cache_mutex);
  const char* record = reinterpret_cast<const char*>(VorlaSdk::Instance().QueryId());
  // The record need not hold a zero byte: the text ends at the record's end at the latest.
  g_identity.assign(record, strnlen(record, kIdentityRecordSize));
  return g_identity;
}

bool VorlaZuno::isZuno() {
  static const bool is_zuno = [] {
    int kind = sdk_channel::ZunoChannelInterface::GetInstance()->GetChannelInfo().kind;
    bool value = kind != 1;
    TLOG("[{}]process \"{}\" isZuno: {}, sdk_channel: {}", "vorla_zuno::VorlaZuno::isZuno",
         base::WideToUtf8(platform::ExecutablePathW()), value, kind);
    return value;
  }();
  return is_zuno;
}

std::string VorlaZuno::GetZuno40() { return isZuno() ? std::string() : GetVorlaId(); }

std::string VorlaZuno::GetZuno32() {
  // Called only for its first-use log line; the result is not needed here.
  isZuno();
  return base::vezk_guid::GetMachineGuid();
}

std::string JsonEscape(const std::string& text) {
  if (text.empty()) return text;
  bool plain = true;
  // A text with no quote, backslash or byte from 1 to 31 is returned as given. Bytes of 0x80 and
  // above never need escaping, so UTF-8 passes through.
  for (unsigned char c : text) plain = plain && c != '"' && c != '\\' && (c == 0 || c >= 0x20);
  if (plain) return text;
  std::string out;
  for (unsigned char c : text) {
    if (c == 0) break;
    switch (c) {
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default:
        if (c < 0x20) {
          out += fmt::format("\\u{:04X}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out;
}

std::string MapToJsonText(const SettingsMap& settings) {
  std::string text = "{";
  for (const auto& [key, value] : settings) {
    // A size above 1 means an entry already follows the opening brace, so a comma goes first. For
    // example, the map {GUID: abc} gives {"GUID":"abc"}.
    if (text.size() > 1) text += ",";
    text += "\"" + key + "\":\"" + JsonEscape(value) + "\"";
  }
  return text + "}";
}

}  // namespace vorla_zuno
