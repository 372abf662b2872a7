#include "tools/ipc_stand_in/join_ipc.h"

#include <nlohmann/json.hpp>

namespace ipc_stand_in {

void JoinIpc(ipc::IpcContext& context, ipc::ClientType type, const QueryAnswers& answers, LineSink& records,
             PacketSeen on_packet) {
  context.set_packet_observer([&records, on_packet = std::move(on_packet)](const ipc::IpcPacket& packet,
                                                                           std::string_view text) {
    records.Write(text);
    if (on_packet) on_packet(packet);
  });
  for (const auto& [id, answer] : answers) {
    context.queries().Register({id, [answer = answer](const nlohmann::json&) { return answer; }});
  }
  ipc::Init(context, type);
}

}  // namespace ipc_stand_in
