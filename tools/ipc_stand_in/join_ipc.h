// A stand-in joins IPC as one of the product's processes: it records the text of every packet it
// takes and answers given queries with given data, whatever they ask.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "ipc/ipc_context.h"
#include "tools/ipc_stand_in/line_sink.h"

namespace ipc_stand_in {

using QueryAnswers = std::vector<std::pair<int32_t, nlohmann::json>>;

// Each received packet, after it is recorded, on the receive thread.
using PacketSeen = std::function<void(const ipc::IpcPacket& packet)>;

// Registers the answers and the recorder, then starts IPC as `type`. `records` (and what
// `on_packet` uses) must outlive IPC.
void JoinIpc(ipc::IpcContext& context, ipc::ClientType type, const QueryAnswers& answers, LineSink& records,
             PacketSeen on_packet = {});

}  // namespace ipc_stand_in
