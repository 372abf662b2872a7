/*
 * Opens a WLAN client handle, lists the interfaces and reads the current connection of each
 * connected one, turning its SSID bytes into UTF-8. The WifiSsidQuery record owns the handle and
 * both buffers and frees them when it is destroyed.
 */
#include "common/wifi_helper.h"

#include <mutex>

#include "base/log.h"
#include "base/text_conv.h"

namespace common {

namespace {

// Shared by all calls, so an absent WLAN service adds one log line per process rather than one per
// query.
std::once_flag g_open_failure_logged;

// Bytes that are not valid UTF-8 become U+FFFD on the way through UTF-16.
std::string SsidText(const std::vector<uint8_t>& bytes) {
  if (bytes.empty()) return std::string();
  return base::WideToUtf8(base::Utf8ToWide(std::string(bytes.begin(), bytes.end())));
}

}  // namespace

WifiSsidQuery::~WifiSsidQuery() {
  if (wlan_handle) platform::WlanCloseHandle(wlan_handle);
  if (connection) platform::WlanFreeMemory(connection);
  if (interfaces) platform::WlanFreeMemory(interfaces);
}

WifiSsidQuery::WifiSsidQuery(WifiSsidQuery&& other) noexcept
    : ssid(std::move(other.ssid)), wlan_handle(other.wlan_handle), connection(other.connection), interfaces(other.interfaces) {
  // Nulling the source lets its destructor run without closing the handle or freeing the buffers a
  // second time; WifiSsid returns the record by value.
  other.wlan_handle = nullptr;
  other.connection = nullptr;
  other.interfaces = nullptr;
}

WifiSsidQuery WifiSsid() {
  WifiSsidQuery query;
  uint32_t negotiated = 0;
  uint32_t error = platform::WlanOpenHandle(platform::kWlanClientVersion2, &negotiated, &query.wlan_handle);
  if (error != 0) {
    std::call_once(g_open_failure_logged, [error] { TLOG("WlanOpenHandle failed with error: {}", error); });
    return query;
  }
  error = platform::WlanEnumInterfaces(query.wlan_handle, &query.interfaces);
  if (error != 0) {
    TLOG("WlanEnumInterfaces failed with error: {}", error);
    return query;
  }
  for (const platform::WlanInterfaceInfo& iface : query.interfaces->interfaces) {
    if (iface.state != platform::kWlanStateConnected) continue;
    // The previous interface's connection buffer is freed before the next query overwrites the
    // pointer. Each successful read replaces ssid, so the last one wins.
    if (query.connection) {
      platform::WlanFreeMemory(query.connection);
      query.connection = nullptr;
    }
    error = platform::WlanQueryInterface(query.wlan_handle, iface.index, platform::kWlanOpcodeCurrentConnection,
                                         &query.connection);
    if (error != 0) {
      TLOG("WlanQueryInterface failed with error: {}", error);
      continue;
    }
    query.ssid = SsidText(query.connection->ssid);
  }
  return query;
}

std::string GetWifiSsidText() { return WifiSsid().ssid; }

}  // namespace common
