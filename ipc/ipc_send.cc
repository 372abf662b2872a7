#include "ipc/ipc_send.h"

#include "base/log.h"
#include "ipc/channel_wrapper.h"
#include "ipc/ipc_context.h"

namespace ipc {

bool Send(IpcContext& context, const std::shared_ptr<IpcPacket>& packet, std::optional<bool> uac) {
  if (!packet || !HasClientName(packet->to)) return false;
  if (context.stopping()) return false;
  const bool global = uac ? *uac : IsClientAlive(packet->to, true);
  if (!IsClientAlive(packet->to, global)) return false;
  ChannelWrapper channel(GetClientName(packet->to), global, ShmChannel::kSender);
  packet->send_time_us = SystemTimeUs();
  std::string text;
  try {
    text = PacketText(*packet);
  } catch (const nlohmann::json::exception& e) {
    TLOG("ipc: packet {} to {} not sent: {}", packet->msg_id, static_cast<int32_t>(packet->to), e.what());
    return false;
  }
  const bool sent = channel.SendText(text);
  context.statistics().CountSend({packet->from, packet->to, packet->msg_id}, sent);
  return sent;
}

bool Send(const std::shared_ptr<IpcPacket>& packet, std::optional<bool> uac) {
  return Send(IpcContext::Instance(), packet, uac);
}

}  // namespace ipc
