// The WLAN client API: a client handle, the wireless interfaces with their states, and an
// interface's current connection. machine.json "wlan" describes the machine's wireless side:
//   false                                   no WLAN service: opening fails with 1062 (kErrorServiceNotActive)
//   {"interfaces": [{"name": "wlan0", "state": "connected", "ssid": "Home"}], ...}
// "ssid" a text or a list of byte values, "state" "connected", "disconnected" or the number;
// "open_error", "enum_error" and an interface's "query_error" make that call fail with the number.
// Without it the host answers through nl80211: no nl80211 family counts as no WLAN service, and a
// station interface that reports an SSID is connected.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/core/wide_text.h"

namespace platform {

constexpr uint32_t kWlanClientVersion2 = 2;
constexpr uint32_t kWlanStateNotReady = 0;
constexpr uint32_t kWlanStateConnected = 1;
constexpr uint32_t kWlanStateDisconnected = 4;
constexpr uint32_t kWlanOpcodeCurrentConnection = 7;
constexpr uint32_t kErrorInvalidState = 5023;
constexpr size_t kDot11SsidMaxLength = 32;

struct WlanInterfaceInfo {
  uint32_t index = 0;  // stands for the interface GUID
  WString description;
  uint32_t state = kWlanStateNotReady;
};
struct WlanInterfaceList {
  std::vector<WlanInterfaceInfo> interfaces;
};
// The association attributes of the current connection.
struct WlanConnectionAttributes {
  uint32_t state = kWlanStateNotReady;
  std::vector<uint8_t> ssid;  // up to 32 bytes, not terminated
};

class WlanClient;
using WlanHandle = WlanClient*;

// Every call returns 0 or a Windows error; what it hands out is the caller's to close or free.
uint32_t WlanOpenHandle(uint32_t client_version, uint32_t* negotiated_version, WlanHandle* handle);
uint32_t WlanCloseHandle(WlanHandle handle);
uint32_t WlanEnumInterfaces(WlanHandle handle, WlanInterfaceList** list);
// Only the current-connection opcode is known (other opcodes: 87); an interface that is not
// connected gives kErrorInvalidState.
uint32_t WlanQueryInterface(WlanHandle handle, uint32_t interface_index, uint32_t opcode,
                            WlanConnectionAttributes** attributes);
void WlanFreeMemory(WlanInterfaceList* list);
void WlanFreeMemory(WlanConnectionAttributes* attributes);

}  // namespace platform
