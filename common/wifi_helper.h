// The name (SSID) of the wireless network the machine is connected to, for the reports.
#pragma once

#include <string>

#include "platform/hardware/wlan.h"

namespace common {

// One query: the name found and the WLAN handle and buffers it used, released with the record.
struct WifiSsidQuery {
  WifiSsidQuery() = default;
  ~WifiSsidQuery();
  WifiSsidQuery(WifiSsidQuery&& other) noexcept;
  WifiSsidQuery& operator=(WifiSsidQuery&&) = delete;
  WifiSsidQuery(const WifiSsidQuery&) = delete;
  WifiSsidQuery& operator=(const WifiSsidQuery&) = delete;

  std::string ssid;  // UTF-8; empty when no interface is connected
  platform::WlanHandle wlan_handle = nullptr;
  platform::WlanConnectionAttributes* connection = nullptr;  // of the last query made
  platform::WlanInterfaceList* interfaces = nullptr;
};

// The SSID of the last connected interface (in the system's order) whose connection could be read.
// Never throws; a missing WLAN service is logged once per process.
WifiSsidQuery WifiSsid();
// WifiSsid's name, its handle and buffers released.
std::string GetWifiSsidText();

}  // namespace common
