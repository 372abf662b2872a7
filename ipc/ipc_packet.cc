/*
 * Builds packets stamped with this process's sender details and turns them to and from the JSON
 * text they travel as. to_json writes only the optional members that are set. from_json reads the
 * four required members through typed readers that throw JsonFieldError, and resets each absent
 * optional. ParsePacket joins the depth-checked parse and from_json, and turns either failure into
 * null, so the receiver drops bad text without seeing an exception.
 */
#include "ipc/ipc_packet.h"

#include <chrono>

#include "base/log.h"
#include "base/strings.h"
#include "ipc/elevation.h"
#include "ipc/ipc_context.h"
#include "ipc/json_fields.h"
#include "platform/core/json_parse.h"
#include "platform/core/thread_info.h"

namespace ipc {

IpcPacket::IpcPacket(ClientType from, ClientType to, int32_t msg_id, nlohmann::json data, bool handle_self_ipc)
    : from(from),
      to(to),
      msg_id(msg_id),
      data(std::move(data)),
      uac(ProcessElevated()),
      handle_self_ipc(handle_self_ipc),
      send_time_us(SystemTimeUs()),
      unique_id(base::CreateGuidString()),
      from_process_id(platform::CurrentProcessId()),
      to_process_id(0) {}

// The sender type is read when the packet is built, so a packet built before Init carries type 0
// as its sender.
IpcPacket::IpcPacket(ClientType to, int32_t msg_id, nlohmann::json data, bool handle_self_ipc)
    : IpcPacket(IpcContext::Instance().own_client_type(), to, msg_id, std::move(data), handle_self_ipc) {}

uint64_t SystemTimeUs() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
}

void to_json(nlohmann::json& j, const IpcPacket& p) {
  j = nlohmann::json::object();
  j["from"] = static_cast<int32_t>(p.from);
  j["to"] = static_cast<int32_t>(p.to);
  j["msg_id"] = p.msg_id;
  j["data"] = p.data;
  // A default-constructed packet therefore yields only from, to, msg_id and data.
  if (p.uac) j["uac"] = *p.uac;
  if (p.handle_self_ipc) j["handle_self_ipc"] = *p.handle_self_ipc;
  if (p.send_time_us) j["send_time_us"] = *p.send_time_us;
  if (p.unique_id) j["unique_id"] = *p.unique_id;
  if (p.from_process_id) j["from_process_id"] = *p.from_process_id;
  if (p.to_process_id) j["to_process_id"] = *p.to_process_id;
  if (p.response_channel) j["response_channel"] = *p.response_channel;
}

namespace {

// An absent key resets the field, so a packet object filled twice keeps no value from the earlier
// text.
template <typename T, typename Read>
void ReadOptional(const nlohmann::json& j, const char* key, std::optional<T>& field, Read read) {
  auto it = j.find(key);
  if (it == j.end()) {
    field.reset();
  } else {
    field = read(*it, key);
  }
}

}  // namespace

void from_json(const nlohmann::json& j, IpcPacket& p) {
  p.from = static_cast<ClientType>(ToInt32(Member(j, "from"), "from"));
  p.to = static_cast<ClientType>(ToInt32(Member(j, "to"), "to"));
  p.msg_id = ToInt32(Member(j, "msg_id"), "msg_id");
  p.data = Member(j, "data");
  ReadOptional(j, "uac", p.uac, ToBool);
  ReadOptional(j, "handle_self_ipc", p.handle_self_ipc, ToBool);
  ReadOptional(j, "send_time_us", p.send_time_us, ToUint64);
  ReadOptional(j, "unique_id", p.unique_id, ToText);
  ReadOptional(j, "from_process_id", p.from_process_id, ToUint64);
  ReadOptional(j, "to_process_id", p.to_process_id, ToUint64);
  ReadOptional(j, "response_channel", p.response_channel, ToText);
}

std::string PacketText(const IpcPacket& packet) { return nlohmann::json(packet).dump(); }

std::shared_ptr<IpcPacket> ParsePacket(std::string_view text) {
  platform::ParsedJson<nlohmann::json> parsed = platform::ParseJsonText(text);
  // Only a too-deep text is logged; every other parse failure returns null silently.
  if (parsed.error == platform::JsonParseError::kTooDeep) TLOG("packet refused: {}", parsed.message);
  if (!parsed.ok()) return nullptr;
  const nlohmann::json& j = parsed.value;
  auto packet = std::make_shared<IpcPacket>();
  // A missing or mistyped member makes from_json throw JsonFieldError, caught here as null; other
  // exception types pass through.
  try {
    from_json(j, *packet);
  } catch (const JsonFieldError&) {
    return nullptr;
  }
  return packet;
}

}  // namespace ipc
