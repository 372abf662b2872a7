/*
 * Reads the current user's proxy settings from the registry and answers script lookups from
 * machine.json without running any script. GetUserProxyConfig resets its output, opens the
 * settings key read-only, and reads values through ReadText and ReadDword, which decode the raw
 * value bytes as little-endian. Server and bypass list are read only when ProxyEnable is exactly
 * 1.
 */
#include "platform/net/proxy_config.h"

#include <vector>

#include "platform/core/machine_json.h"
#include "platform/core/win_error.h"
#include "platform/net/winhttp_error.h"
#include "platform/registry/registry.h"

namespace platform {
namespace {

// A REG_SZ or REG_EXPAND_SZ value up to its first NUL; none for another type or a missing value.
bool ReadText(const RegKey& key, WStringView name, WString* text) {
  uint32_t type = kRegNone;
  std::vector<uint8_t> data;
  if (!key.ReadValue(name, &type, &data).ok() || (type != kRegSz && type != kRegExpandSz)) return false;
  text->clear();
  // Pairs of bytes form little-endian UTF-16 units, e.g. 41 00 42 00 00 00 gives "AB"; a lone
  // trailing byte is never read because i + 1 must stay inside the data.
  for (size_t i = 0; i + 1 < data.size(); i += 2) {
    const char16_t unit = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
    if (unit == 0) break;
    text->push_back(unit);
  }
  return true;
}

bool ReadDword(const RegKey& key, WStringView name, uint32_t* number) {
  uint32_t type = kRegNone;
  std::vector<uint8_t> data;
  // 01 00 00 00 reads as 1. The top byte is widened before its shift so that a byte of 0x80 or
  // more cannot reach an int's sign bit.
  if (!key.ReadValue(name, &type, &data).ok() || type != kRegDword || data.size() != 4) return false;
  *number = data[0] | (data[1] << 8) | (data[2] << 16) | (static_cast<uint32_t>(data[3]) << 24);
  return true;
}

}  // namespace

uint32_t GetUserProxyConfig(UserProxyConfig* config) {
  *config = UserProxyConfig();
  RegKey key;
  const Result<> opened = key.Open(Hive::kCurrentUser, kInternetSettingsKey, kKeyRead);
  // A user without the key gets the empty configuration set above, and success.
  if (opened.error() == kErrorFileNotFound) return kErrorSuccess;
  if (!opened.ok()) return opened.error();
  // Results are ignored: a value that is missing or of another type leaves its field empty from
  // the reset.
  ReadText(key, u"AutoConfigURL", &config->auto_config_url);
  uint32_t enabled = 0;
  // Any other ProxyEnable value, 0 or 2 alike, leaves proxy and proxy_bypass empty.
  if (ReadDword(key, u"ProxyEnable", &enabled) && enabled == 1) {
    ReadText(key, u"ProxyServer", &config->proxy);
    ReadText(key, u"ProxyOverride", &config->proxy_bypass);
  }
  return kErrorSuccess;
}

uint32_t GetProxyForUrl(WStringView url, WStringView auto_config_url, WString* proxy) {
  // A missing entry defaults to an empty object, and a non-object entry fails the check below, so
  // both end in the failure.
  const nlohmann::json scripts = MachineJson().value("proxy_auto_config", nlohmann::json::object());
  if (scripts.is_object()) {
    auto found = scripts.find(Utf16ToUtf8(auto_config_url));
    if (found != scripts.end() && found->is_string()) {
      *proxy = Utf8ToUtf16(found->get<std::string>());
      return kErrorSuccess;
    }
  }
  return kErrorWinHttpAutodetectionFailed;
}

}  // namespace platform
