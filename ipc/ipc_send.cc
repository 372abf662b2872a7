/*
 * Sends one packet. It checks the target's name, the stop flag and whether the target is alive,
 * then picks the namespace and serializes the packet. The text goes to the held channels and the
 * result is counted.
 */
#include "ipc/ipc_send.h"

#include "base/log.h"
#include "ipc/ipc_context.h"

namespace ipc {

bool Send(IpcContext& context, const std::shared_ptr<IpcPacket>& packet, std::optional<bool> uac) {
  if (!packet || !HasClientName(packet->to)) return false;
  if (context.stopping()) return false;
  // Each namespace is asked once: the global one, then the session's when the global one is silent.
  bool global = uac.value_or(true);
  if (!IsClientAlive(packet->to, global)) {
    // An explicit uac fixes the namespace; only without it does a silent global namespace fall
    // back to the session's.
    if (uac) return false;
    global = false;
    if (!IsClientAlive(packet->to, global)) return false;
  }
  packet->send_time_us = SystemTimeUs();
  std::string text;
  try {
    text = PacketText(*packet);
  } catch (const nlohmann::json::exception& e) {
    TLOG("ipc: packet {} to {} not sent: {}", packet->msg_id, static_cast<int32_t>(packet->to), e.what());
    return false;
  }
  const bool sent = context.channels().SendText(GetClientName(packet->to), global, text);
  context.statistics().CountSend({packet->from, packet->to, packet->msg_id}, sent);
  return sent;
}

bool Send(const std::shared_ptr<IpcPacket>& packet, std::optional<bool> uac) {
  return Send(IpcContext::Instance(), packet, uac);
}

}  // namespace ipc
