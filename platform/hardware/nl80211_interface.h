// The nl80211 answer that tells a wireless interface's state: one message of the reply to
// NL80211_CMD_GET_INTERFACE.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace platform {

struct Nl80211Interface {
  uint32_t index = 0;
  std::string name;
  std::optional<std::vector<uint8_t>> ssid;  // present while a station is associated; at most 32 bytes
};

// The station interface that one message describes, as the kernel sends it: the netlink header, the
// generic netlink header, then the attributes. None for another interface type, a message without
// an interface index, or one whose sizes or attributes do not hold together.
std::optional<Nl80211Interface> ParseNl80211Interface(std::span<const uint8_t> message);

}  // namespace platform
