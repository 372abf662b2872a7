// One message between two processes of the product: sender, target, message id, a JSON payload and
// optional routing and bookkeeping fields. It travels as the compact text of its JSON object (members
// in the byte order of their keys, non-ASCII characters as they are) followed by one zero byte.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "ipc/client_type.h"

namespace ipc {

struct IpcPacket {
  ClientType from = UNKNOWN;
  ClientType to = UNKNOWN;
  int32_t msg_id = 0;
  nlohmann::json data;
  std::optional<bool> uac;              // the sender's own objects live in the global namespace
  std::optional<bool> handle_self_ipc;  // a receiver inside the sending process handles it too
  std::optional<uint64_t> send_time_us;  // system clock, microseconds since 1970 UTC
  std::optional<std::string> unique_id;
  std::optional<uint64_t> from_process_id;
  std::optional<uint64_t> to_process_id;  // 0: any process of the target type
  std::optional<std::string> response_channel;  // query requests only

  IpcPacket() = default;
  // Every optional but response_channel set: uac = elevated, stamped now, a fresh GUID, this
  // process's id, to_process_id 0.
  IpcPacket(ClientType from, ClientType to, int32_t msg_id, nlohmann::json data, bool handle_self_ipc);
  // From the own client type of the process's IPC context.
  IpcPacket(ClientType to, int32_t msg_id, nlohmann::json data, bool handle_self_ipc);
};

// Microseconds since 1970 UTC by the system clock.
uint64_t SystemTimeUs();

// "from", "to", "msg_id" and "data" always; each optional member only when present.
void to_json(nlohmann::json& j, const IpcPacket& packet);
// "from", "to", "msg_id" and "data" required; an optional member read when present. A missing
// member or one of the wrong kind throws JsonFieldError.
void from_json(const nlohmann::json& j, IpcPacket& packet);

// The text a packet travels as (without its zero byte). Throws nlohmann::json::type_error when the
// payload holds text that is not UTF-8.
std::string PacketText(const IpcPacket& packet);
// The packet of a received text; null when the text is not JSON or not a packet.
std::shared_ptr<IpcPacket> ParsePacket(std::string_view text);

}  // namespace ipc
