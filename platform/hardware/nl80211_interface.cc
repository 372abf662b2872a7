#include "platform/hardware/nl80211_interface.h"

#include <linux/genetlink.h>
#include <linux/netlink.h>
#include <linux/nl80211.h>
#include <netlink/attr.h>

#include <algorithm>
#include <cstring>

#include "platform/hardware/wlan.h"

namespace platform {

std::optional<Nl80211Interface> ParseNl80211Interface(std::span<const uint8_t> message) {
  constexpr size_t kHeaders = NLMSG_HDRLEN + GENL_HDRLEN;
  if (message.size() < kHeaders) return std::nullopt;
  nlmsghdr header;
  std::memcpy(&header, message.data(), sizeof header);
  if (header.nlmsg_len < kHeaders || header.nlmsg_len > message.size()) return std::nullopt;
  // The attributes are checked against their types before any is read: a number shorter than its
  // type or a name without its end is refused rather than read past.
  nla_policy policy[NL80211_ATTR_MAX + 1] = {};
  policy[NL80211_ATTR_IFINDEX].type = NLA_U32;
  policy[NL80211_ATTR_IFTYPE].type = NLA_U32;
  policy[NL80211_ATTR_IFNAME].type = NLA_STRING;
  nlattr* attrs[NL80211_ATTR_MAX + 1] = {};
  auto* head = reinterpret_cast<nlattr*>(const_cast<uint8_t*>(message.data() + kHeaders));
  const int length = static_cast<int>(header.nlmsg_len - kHeaders);
  if (nla_parse(attrs, NL80211_ATTR_MAX, head, length, policy) != 0) return std::nullopt;
  // The parse stops quietly at an attribute that runs past the end; bytes left over mean one did.
  int left = 0;
  nlattr* attr = nullptr;
  nla_for_each_attr(attr, head, length, left) {}
  if (left > 0) return std::nullopt;
  if (!attrs[NL80211_ATTR_IFINDEX]) return std::nullopt;
  if (attrs[NL80211_ATTR_IFTYPE] && nla_get_u32(attrs[NL80211_ATTR_IFTYPE]) != NL80211_IFTYPE_STATION) {
    return std::nullopt;
  }
  Nl80211Interface iface;
  iface.index = nla_get_u32(attrs[NL80211_ATTR_IFINDEX]);
  if (nlattr* name = attrs[NL80211_ATTR_IFNAME]) {
    const char* text = static_cast<const char*>(nla_data(name));
    iface.name.assign(text, strnlen(text, static_cast<size_t>(nla_len(name))));
  }
  if (nlattr* ssid = attrs[NL80211_ATTR_SSID]) {
    const auto* bytes = static_cast<const uint8_t*>(nla_data(ssid));
    iface.ssid = std::vector<uint8_t>(bytes, bytes + std::min<size_t>(static_cast<size_t>(nla_len(ssid)), kDot11SsidMaxLength));
  }
  return iface;
}

}  // namespace platform
