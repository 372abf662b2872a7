/*
 * Builds the installer-state message as JSON, wraps its compact text in a packet addressed to the
 * SDK client, and sends that one packet twice, once with each value of ipc::Send's flag, logging
 * each send that fails.
 */
#include "src/tool/installer_state.h"

#include <memory>
#include <nlohmann/json.hpp>

#include "base/log.h"
#include "common/data/json_text.h"
#include "ipc/ipc_ids.h"
#include "ipc/ipc_send.h"

namespace tool {

void to_json(nlohmann::json& value, const InstallerStateMessage& message) {
  value = nlohmann::json{{"state", message.state}, {"product_id", message.product_id}};
  if (message.hwnd) value["hwnd"] = *message.hwnd;
}

std::shared_ptr<ipc::IpcPacket> MakeInstallerStatePacket(const InstallerStateMessage& message) {
  // The message is turned into compact text first and then wrapped as a JSON string, so the
  // packet's data is text rather than an object, and a receiver has to parse it a second time.
  const std::string text = data::ToCompactText(nlohmann::json(message));
  return std::make_shared<ipc::IpcPacket>(ipc::VezkPczqvSdk, ipc::kMsgInstallerState, nlohmann::json(text), true);
}

void SendInstallerState(const std::string& state, const std::string& product_id, std::optional<int32_t> hwnd) {
  TLOG("send state:{}", state);
  auto packet = MakeInstallerStatePacket(InstallerStateMessage{state, product_id, hwnd});
  if (!ipc::Send(packet, true)) TLOG("send ipc to pczqvsdk failed. is uac mode:true");
  if (!ipc::Send(packet, false)) TLOG("send ipc to pczqvsdk uac failed.is uac mode:false");
}

}  // namespace tool
