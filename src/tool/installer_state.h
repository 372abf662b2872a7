// The installer tells the store SDK in the host program (client 20001) that its install started,
// ended or was cancelled: message 80005, whose data is the JSON text of the state as a string.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "ipc/ipc_packet.h"

namespace tool {

struct InstallerStateMessage {
  std::string state;  // "start_install", "end_install", "cancel_install"
  std::string product_id;
  std::optional<int32_t> hwnd;
};

// "hwnd" only when there is one.
void to_json(nlohmann::json& value, const InstallerStateMessage& message);

// Message 80005 to the SDK, its data the state's compact JSON text (keys sorted) as a JSON string;
// it is delivered to the sender's own process too.
std::shared_ptr<ipc::IpcPacket> MakeInstallerStatePacket(const InstallerStateMessage& message);

// Sent to the elevated SDK, then to the session's; each failure is logged, nothing is retried.
void SendInstallerState(const std::string& state, const std::string& product_id, std::optional<int32_t> hwnd);

}  // namespace tool
