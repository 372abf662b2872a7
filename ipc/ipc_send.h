// Sending one packet: the packet's text is sent once without waiting (a full ring is overwritten) on
// the target's channel, which the context keeps open from its first send until IPC stops.
#pragma once

#include <memory>
#include <optional>

#include "ipc/ipc_packet.h"

namespace ipc {

class IpcContext;

// True when the transport took the text. The target's namespace is global when `uac` says so; with
// `uac` absent, global unless the target announces itself and has no global inited mutex. Fails
// without touching the transport or the statistics for a target without a name, a target that
// announces itself and is not alive in that namespace, while IPC stops, and for a payload that is
// not valid UTF-8 text. Stamps the packet's send_time_us.
bool Send(IpcContext& context, const std::shared_ptr<IpcPacket>& packet, std::optional<bool> uac = std::nullopt);
// The same through the process's context.
bool Send(const std::shared_ptr<IpcPacket>& packet, std::optional<bool> uac = std::nullopt);

}  // namespace ipc
