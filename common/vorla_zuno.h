// The device identity glue: the identity library "vorla.dll" beside the executable, started once
// with the application key and the machine id, gives the device identity text; the channel decides
// whether the zuno getters hand it out.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "platform/core/wide_text.h"

namespace vorla_zuno {

using SettingsMap = std::map<std::string, std::string>;

inline constexpr size_t kIdentityRecordSize = 70;

// The loaded library, one per process (tests make their own). Loaded and started at most once,
// never unloaded.
class VorlaSdk {
 public:
  static VorlaSdk& Instance();

  // Codes of Load and Start.
  enum Code : int32_t {
    kOk = 0,
    kNoExePath = 1,
    kNoSeparator = 2,
    kNoLibraryFile = 3,
    kLoadFailed = 4,
    kNoStartEntry = 5,
    kStartFailed = 6,
    kNoFolder = 7,
  };

  // Loads "vorla.dll" from the folder (empty: the executable's folder; none given: kNoFolder).
  // Called with the start mutex held.
  int32_t Load(const std::optional<platform::WString>& folder);
  // Loads, then calls "a1" with the settings as JSON text and the flag; kOk also when started already.
  int32_t Start(SettingsMap settings, uint8_t flag, const std::optional<platform::WString>& folder);
  // The identity record, asked of "b" while it is still empty.
  const uint8_t* QueryId();

 private:
  std::mutex start_mutex_;
  std::mutex query_mutex_;
  bool started_ = false;
  void* module_ = nullptr;
  uint8_t record_[kIdentityRecordSize] = {};
  std::string app_key_;
};

class VorlaZuno {
 public:
  // Whether the library is started; tries again on every call until it succeeds once.
  static bool Init();
  // The device identity text, or empty.
  static std::string GetVorlaId();
  // Whether the channel is another than the maker's own (false in this program).
  static bool isZuno();
  // GetVorlaId under the maker's own channel kind, else empty.
  static std::string GetZuno40();
  // The machine sequence id, for either channel kind.
  static std::string GetZuno32();
};

// The text escaped as the body of a JSON string (quote, backslash and bytes 1 to 31).
std::string JsonEscape(const std::string& text);
// {"key":"escaped value",...} in key order; keys are written as they are.
std::string MapToJsonText(const SettingsMap& settings);

}  // namespace vorla_zuno
