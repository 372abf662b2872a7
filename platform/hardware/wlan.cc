/*
 * Implements WLAN client calls over either a machine.json "wlan" object or the host's nl80211
 * netlink family. WlanOpenHandle picks the source once and stores it in a heap WlanClient that the
 * caller owns through the handle. A described object keeps the JSON; anything else leaves it null
 * and connects a netlink socket. Later calls branch on that JSON: they read interface entries from
 * it, or send NL80211_CMD_GET_INTERFACE and gather replies through CollectInterface. Results are
 * released to the caller, who frees them with WlanFreeMemory and closes the handle with
 * WlanCloseHandle.
 */
#include "platform/hardware/wlan.h"

#include <linux/nl80211.h>
#include <netlink/genl/ctrl.h>
#include <netlink/genl/genl.h>

#include <memory>
#include <optional>
#include <string>

#include "platform/core/machine_json.h"
#include "platform/core/win_error.h"
#include "platform/hardware/nl80211_interface.h"
#include "platform/registry/services.h"

namespace platform {

// Returned by WlanEnumInterfaces when the host's interface dump fails.
constexpr uint32_t kErrorGenFailure = 31;

// A client handle: the machine's description, or a generic netlink socket bound to nl80211.
class WlanClient {
 public:
  explicit WlanClient(nlohmann::json described) : described_(std::move(described)) {}
  ~WlanClient() {
    // A socket allocated by a ConnectHost that then failed is freed here too.
    if (socket_) nl_socket_free(socket_);
  }
  // False when the host has no nl80211 family.
  bool ConnectHost() {
    socket_ = nl_socket_alloc();
    if (!socket_ || genl_connect(socket_) != 0) return false;
    // Resolving gives a negative value when the kernel has no nl80211 family, which fails the
    // open.
    family_ = genl_ctrl_resolve(socket_, "nl80211");
    return family_ >= 0;
  }
  // A null value, rather than an object, marks a client that answers from the host.
  const nlohmann::json& described() const { return described_; }
  // Every interface (index 0) or one; none when the request fails.
  std::optional<std::vector<Nl80211Interface>> HostInterfaces(uint32_t index);

 private:
  nlohmann::json described_;
  nl_sock* socket_ = nullptr;
  // Stays -1 until ConnectHost resolves the family.
  int family_ = -1;
};

namespace {

// libnl calls this for each valid reply. The whole message, header included, goes to the parser,
// and a reply it rejects is skipped without ending the receive.
int CollectInterface(nl_msg* message, void* arg) {
  auto* found = static_cast<std::vector<Nl80211Interface>*>(arg);
  const nlmsghdr* header = nlmsg_hdr(message);
  std::optional<Nl80211Interface> iface =
      ParseNl80211Interface(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(header), header->nlmsg_len));
  if (!iface) return NL_SKIP;
  found->push_back(std::move(*iface));
  return NL_OK;
}

// An integer state passes through unchanged. Other text or a missing value gives not-ready.
uint32_t StateOf(const nlohmann::json& value) {
  if (value.is_number_integer()) return static_cast<uint32_t>(value.get<long long>());
  if (value == "connected") return kWlanStateConnected;
  if (value == "disconnected") return kWlanStateDisconnected;
  return kWlanStateNotReady;
}

// A text SSID becomes its UTF-8 bytes, and array entries that are not integers become 0. Anything
// longer than 32 bytes is cut to 32.
std::vector<uint8_t> SsidOf(const nlohmann::json& value) {
  std::vector<uint8_t> ssid;
  if (value.is_string()) {
    const std::string text = value.get<std::string>();
    ssid.assign(text.begin(), text.end());
  } else if (value.is_array()) {
    for (const auto& byte : value) ssid.push_back(byte.is_number_integer() ? static_cast<uint8_t>(byte.get<int>()) : 0);
  }
  if (ssid.size() > kDot11SsidMaxLength) ssid.resize(kDot11SsidMaxLength);
  return ssid;
}

// 0 stands for no error, so a described error of 0 lets the call succeed.
uint32_t ErrorOf(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_number_integer() ? static_cast<uint32_t>(it->get<long long>()) : 0;
}

nlohmann::json DescribedInterfaces(const nlohmann::json& described) {
  // A missing or non-array "interfaces" reads as an empty list.
  nlohmann::json interfaces = described.value("interfaces", nlohmann::json::array());
  return interfaces.is_array() ? interfaces : nlohmann::json::array();
}

}  // namespace

std::optional<std::vector<Nl80211Interface>> WlanClient::HostInterfaces(uint32_t index) {
  nl_msg* message = nlmsg_alloc();
  if (!message) return std::nullopt;
  // Index 0 asks for a dump of every interface; any other index asks for one interface through the
  // IFINDEX attribute.
  genlmsg_put(message, NL_AUTO_PORT, NL_AUTO_SEQ, family_, 0, index == 0 ? NLM_F_DUMP : 0, NL80211_CMD_GET_INTERFACE, 0);
  if (index != 0) nla_put_u32(message, NL80211_ATTR_IFINDEX, index);
  std::vector<Nl80211Interface> found;
  // The callback is set again before each send, so replies land in this call's local vector.
  nl_socket_modify_cb(socket_, NL_CB_VALID, NL_CB_CUSTOM, CollectInterface, &found);
  int sent = nl_send_auto(socket_, message);
  nlmsg_free(message);
  // A send or receive error gives none. An empty vector is still a successful answer.
  if (sent < 0 || nl_recvmsgs_default(socket_) < 0) return std::nullopt;
  return found;
}

uint32_t WlanOpenHandle(uint32_t client_version, uint32_t* negotiated_version, WlanHandle* handle) {
  *handle = nullptr;
  // Only versions 1 and 2 are accepted, and the negotiated version echoes the client's.
  if (client_version != 1 && client_version != kWlanClientVersion2) return kErrorInvalidParameter;
  nlohmann::json described = MachineValue("wlan");
  if (described.is_boolean() && !described.get<bool>()) return kErrorServiceNotActive;
  if (described.is_object()) {
    if (uint32_t error = ErrorOf(described, "open_error")) return error;
  }
  // true, a missing key or any other non-object becomes null JSON, so later calls take the host
  // path. A failed ConnectHost returns early, and unique_ptr destroys the client.
  auto client = std::make_unique<WlanClient>(described.is_object() ? described : nlohmann::json());
  if (!described.is_object() && !client->ConnectHost()) return kErrorServiceNotActive;
  if (negotiated_version) *negotiated_version = client_version;
  *handle = client.release();
  return 0;
}

uint32_t WlanCloseHandle(WlanHandle handle) {
  if (!handle) return kErrorInvalidParameter;
  // Deleting the client also frees its netlink socket.
  delete handle;
  return 0;
}

uint32_t WlanEnumInterfaces(WlanHandle handle, WlanInterfaceList** list) {
  *list = nullptr;
  if (!handle) return kErrorInvalidParameter;
  auto result = std::make_unique<WlanInterfaceList>();
  const nlohmann::json& described = handle->described();
  if (described.is_object()) {
    if (uint32_t error = ErrorOf(described, "enum_error")) return error;
    uint32_t index = 0;
    for (const auto& entry : DescribedInterfaces(described)) {
      // The index counts every entry, skipped non-objects included, so it matches the 1-based
      // lookup in WlanQueryInterface. For example, [5, {"name": "wlan0"}] lists one interface with
      // index 2.
      ++index;
      if (!entry.is_object()) continue;
      result->interfaces.push_back({index, Utf8ToUtf16(entry.value("name", "")), StateOf(entry.value("state", nlohmann::json()))});
    }
  } else {
    std::optional<std::vector<Nl80211Interface>> found = handle->HostInterfaces(0);
    if (!found) return kErrorGenFailure;
    for (const Nl80211Interface& iface : *found) {
      result->interfaces.push_back(
          {iface.index, Utf8ToUtf16(iface.name), iface.ssid ? kWlanStateConnected : kWlanStateDisconnected});
    }
  }
  *list = result.release();
  return 0;
}

uint32_t WlanQueryInterface(WlanHandle handle, uint32_t interface_index, uint32_t opcode,
                            WlanConnectionAttributes** attributes) {
  *attributes = nullptr;
  if (!handle || opcode != kWlanOpcodeCurrentConnection) return kErrorInvalidParameter;
  auto result = std::make_unique<WlanConnectionAttributes>();
  const nlohmann::json& described = handle->described();
  if (described.is_object()) {
    nlohmann::json interfaces = DescribedInterfaces(described);
    // Described indexes are 1-based positions. 0, a position past the end or a non-object entry is
    // invalid.
    if (interface_index == 0 || interface_index > interfaces.size() || !interfaces[interface_index - 1].is_object()) {
      return kErrorInvalidParameter;
    }
    const nlohmann::json& entry = interfaces[interface_index - 1];
    if (uint32_t error = ErrorOf(entry, "query_error")) return error;
    result->state = StateOf(entry.value("state", nlohmann::json()));
    // The state is checked before the SSID is read, so a disconnected entry hands out no
    // attributes.
    if (result->state != kWlanStateConnected) return kErrorInvalidState;
    result->ssid = SsidOf(entry.value("ssid", nlohmann::json()));
  } else {
    std::optional<std::vector<Nl80211Interface>> found = handle->HostInterfaces(interface_index);
    // A failed request or no parsed interface gives kErrorInvalidParameter; otherwise the first
    // parsed interface answers.
    if (!found || found->empty()) return kErrorInvalidParameter;
    if (!found->front().ssid) return kErrorInvalidState;
    result->state = kWlanStateConnected;
    result->ssid = *found->front().ssid;
  }
  *attributes = result.release();
  return 0;
}

// The two overloads delete what WlanEnumInterfaces and WlanQueryInterface released to the caller.
void WlanFreeMemory(WlanInterfaceList* list) { delete list; }
void WlanFreeMemory(WlanConnectionAttributes* attributes) { delete attributes; }

}  // namespace platform
