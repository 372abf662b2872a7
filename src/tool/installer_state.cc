#include "src/tool/installer_state.h"

#include <memory>

#include "base/log.h"
#include "common/data/json_text.h"
#include "ipc/ipc_ids.h"
#include "ipc/ipc_send.h"

void to_json(nlohmann::json& value, const InstallerStateMessage& message) {
  value = nlohmann::json{{"state", message.state}, {"product_id", message.product_id}};
  if (message.hwnd) value["hwnd"] = *message.hwnd;
}

void SendInstallerState(const std::string& state, const std::string& product_id, std::optional<int32_t> hwnd) {
  TLOG("send state:{}", state);
  const std::string text = data::ToCompactText(nlohmann::json(InstallerStateMessage{state, product_id, hwnd}));
  auto packet = std::make_shared<ipc::IpcPacket>(ipc::VezkPczqvSdk, ipc::kMsgInstallerState, nlohmann::json(text), true);
  if (!ipc::Send(packet, true)) TLOG("send ipc to pczqvsdk failed. is uac mode:true");
  if (!ipc::Send(packet, false)) TLOG("send ipc to pczqvsdk uac failed.is uac mode:false");
}
