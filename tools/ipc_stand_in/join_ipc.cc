#include "tools/ipc_stand_in/join_ipc.h"

namespace ipc_stand_in {

void JoinIpc(ipc::IpcContext& context, ipc::ClientType type, const QueryAnswers& answers, LineSink& records) {
  context.set_packet_observer([&records](const ipc::IpcPacket&, std::string_view text) { records.Write(text); });
  for (const auto& [id, answer] : answers) {
    context.queries().Register({id, [answer = answer](const nlohmann::json&) { return answer; }});
  }
  ipc::Init(context, type);
}

}  // namespace ipc_stand_in
