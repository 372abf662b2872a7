// tessaro-ipc-peer: a stand-in for the other processes of the product on the IPC layer. It joins IPC
// as a given client type, records every packet it receives, answers given queries with given data,
// and sends one packet or query. See docs/ipc-peer.md.
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "base/product_env.h"
#include "ipc/ipc_context.h"
#include "ipc/ipc_query.h"
#include "ipc/ipc_send.h"
#include "platform/core/machine_root.h"
#include "platform/core/process_env.h"
#include "tools/ipc_peer/peer_options.h"
#include "tools/ipc_stand_in/join_ipc.h"
#include "tools/ipc_stand_in/stop_signals.h"

namespace {

int Run(const ipc_peer::PeerOptions& options, const sigset_t& stop_signals) {
  platform::ProcessSetup();
  if (!platform::InitMachineRoot(platform::MachineRootDir())) {
    std::cerr << "tessaro-ipc-peer: no machine root at " << platform::MachineRootDir() << "\n";
    return 2;
  }
  MultiInst::Instance().Init(u"Tessaro");  // where --save-stats stores
  ipc_stand_in::LineSink output;
  std::unique_ptr<ipc_stand_in::LineSink> record_file;
  if (!options.record_file.empty()) {
    record_file = std::make_unique<ipc_stand_in::LineSink>(options.record_file);
    if (!record_file->Write("")) {
      std::cerr << "tessaro-ipc-peer: cannot write " << options.record_file << "\n";
      return 2;
    }
  }
  ipc_stand_in::LineSink& records = record_file ? *record_file : output;

  ipc::IpcContext& context = ipc::IpcContext::Instance();
  const auto own = static_cast<ipc::ClientType>(options.type);
  ipc_stand_in::JoinIpc(context, own, options.answers, records);
  output.Write("ready");
  int code = 0;
  if (options.send) {
    auto packet = std::make_shared<ipc::IpcPacket>(own, static_cast<ipc::ClientType>(options.send->to),
                                                   options.send->id, options.send->data, options.handle_self);
    if (options.to_pid) packet->to_process_id = *options.to_pid;
    const bool sent = ipc::Send(context, packet, options.uac);
    output.Write(nlohmann::json{{"packet", ipc::PacketText(*packet)}, {"sent", sent}}.dump());
    code = sent ? 0 : 1;
  } else if (options.query) {
    ipc::QueryResult result =
        ipc::IpcQuerier::DoQuery(context, static_cast<ipc::ClientType>(options.query->to),
                                 static_cast<ipc::QueryId>(options.query->id), options.query->data,
                                 options.query->timeout_ms, options.uac);
    output.Write(nlohmann::json{{"answer", result.answer}, {"status", result.status}}.dump());
    code = result.status == ipc::kQueryAnswered ? 0 : 1;
  }
  if (options.listen || (!options.send && !options.query)) ipc_stand_in::WaitForStopSignal(stop_signals);
  ipc::Uninit(context, options.save_stats);
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  const sigset_t stop_signals = ipc_stand_in::BlockStopSignals();

  std::string error;
  auto options = ipc_peer::ParsePeerOptions(std::vector<std::string>(argv + 1, argv + argc), &error);
  if (!options) {
    std::cerr << "tessaro-ipc-peer: " << error << "\n" << ipc_peer::kPeerUsage;
    return 2;
  }
  if (!options->root.empty()) ::setenv("TESSARO_SYSROOT", options->root.c_str(), 1);
  return Run(*options, stop_signals);
}
