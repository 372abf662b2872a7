// The current user's proxy settings, as the system HTTP stack finds them: the "Internet Settings"
// of HKEY_CURRENT_USER in the machine's registry, and the proxy an automatic-configuration script
// gives for a URL.
//
//   HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings
//     ProxyEnable    REG_DWORD  1: ProxyServer is in use
//     ProxyServer    REG_SZ     "host:port", or per scheme "http=host:port;https=host:port"
//     ProxyOverride  REG_SZ     hosts that go direct: "<local>;*.example.com"
//     AutoConfigURL  REG_SZ     the automatic-configuration script
#pragma once

#include <cstdint>

#include "platform/core/wide_text.h"

namespace platform {

inline constexpr char16_t kInternetSettingsKey[] = u"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

struct UserProxyConfig {
  WString auto_config_url;  // empty: no script
  WString proxy;            // empty unless ProxyEnable is 1
  WString proxy_bypass;
};

// 0, or the Windows error of a key that cannot be read (a missing key is a configuration without
// a proxy). A value of the wrong type counts as absent.
uint32_t GetUserProxyConfig(UserProxyConfig* config);

// The proxy that the script at `auto_config_url` names for `url`. No script is ever run here: the
// answer is the one machine.json describes for that script,
//   "proxy_auto_config": {"http://wpad.example/proxy.pac": "127.0.0.1:3128"}
// and any other script fails the lookup with 12180 (auto-detection failed).
uint32_t GetProxyForUrl(WStringView url, WStringView auto_config_url, WString* proxy);

}  // namespace platform
