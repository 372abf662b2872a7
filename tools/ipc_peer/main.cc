// tessaro-ipc-peer: a stand-in for the other processes of the product on the IPC layer. It joins IPC
// as a given client type, records every packet it receives, answers given queries with given data,
// sends one packet or query, and plays the app store's side of the installer's flows. See
// docs/ipc-peer.md.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <vector>
#include <nlohmann/json.hpp>

#include "base/product_env.h"
#include "ipc/ipc_context.h"
#include "ipc/ipc_query.h"
#include "ipc/ipc_send.h"
#include "platform/core/machine_root.h"
#include "platform/core/process_env.h"
#include "platform/process/enter_machine_account.h"
#include "tools/ipc_peer/peer_options.h"
#include "tools/ipc_stand_in/join_ipc.h"
#include "tools/ipc_stand_in/stop_signals.h"
#include "tools/ipc_stand_in/store_script.h"

namespace {

// The scripts taken from the options: an optional one to play at start, and triggered ones, each
// paired with the text it is matched on.
struct Scripts {
  ipc_stand_in::StoreScript play;
  std::vector<ipc_stand_in::ProtocolTrigger> on_protocol;
};

// An exception from reading a script reaches main, which exits 2 before IPC is joined.
Scripts ReadScripts(const ipc_peer::PeerOptions& options) {
  Scripts scripts;
  if (!options.play.is_null()) scripts.play = ipc_stand_in::ReadStoreScript(options.play);
  for (const auto& [contains, script] : options.on_protocol) {
    scripts.on_protocol.push_back({contains, ipc_stand_in::ReadStoreScript(script)});
  }
  return scripts;
}

int Run(const ipc_peer::PeerOptions& options, const Scripts& scripts, const sigset_t& stop_signals) {
  platform::ProcessSetup();
  // Exit codes: 2 for setup problems, 3 when IPC cannot be joined, 1 when a send or query failed,
  // and 0 otherwise.
  if (!platform::InitMachineRoot(platform::MachineRootDir())) {
    std::cerr << "tessaro-ipc-peer: no machine root at " << platform::MachineRootDir() << "\n";
    return 2;
  }
  base::MultiInst::Instance().Init(u"Tessaro");  // where --save-stats stores
  // Progress lines such as "ready", send reports and query answers always go to standard output.
  // Received packets go to the record file when one is given.
  ipc_stand_in::LineSink output;
  std::unique_ptr<ipc_stand_in::LineSink> record_file;
  if (!options.record_file.empty()) {
    record_file = std::make_unique<ipc_stand_in::LineSink>(options.record_file);
    // An empty write tests at start that the file can be written.
    if (!record_file->Write("")) {
      std::cerr << "tessaro-ipc-peer: cannot write " << options.record_file << "\n";
      return 2;
    }
  }
  ipc_stand_in::LineSink& records = record_file ? *record_file : output;

  ipc::IpcContext& context = ipc::IpcContext::Instance();
  const auto own = static_cast<ipc::ClientType>(options.type);
  // Any failed send or unanswered query turns the exit code to 1.
  std::atomic<bool> send_failed = false;
  const ipc_stand_in::SentReport report = [&output, &send_failed](const ipc::IpcPacket& packet, bool sent) {
    output.Write(nlohmann::json{{"packet", ipc::PacketText(packet)}, {"sent", sent}}.dump());
    if (!sent) send_failed = true;
  };
  // A script that ends the store ends the wait for a stop signal, as the signal does.
  ipc_stand_in::ScriptedStore store(context, scripts.on_protocol, report, [] { ::kill(::getpid(), SIGTERM); });
  ipc_stand_in::JoinIpc(context, own, options.answers, records,
                        [&store](const ipc::IpcPacket& packet) { store.OnPacket(packet); });
  // On a failed join, the store is stopped and IPC uninitialised before exiting with 3.
  if (!context.joined()) {
    std::cerr << "tessaro-ipc-peer: cannot join IPC as " << options.type << "\n";
    store.Stop();
    ipc::Uninit(context, false);
    return 3;
  }
  // "ready" is written only after the join, so a caller can wait for it before talking to this
  // peer.
  output.Write("ready");
  // The peer waits for a stop signal when asked to listen, when triggers exist, or when it has
  // nothing else to do. A lone send, query or play script ends once it is done.
  const bool listen = options.listen || !scripts.on_protocol.empty() ||
                      (!options.send && !options.query && scripts.play.empty());
  if (options.send) {
    auto packet = std::make_shared<ipc::IpcPacket>(own, static_cast<ipc::ClientType>(options.send->to),
                                                   options.send->id, options.send->data, options.handle_self);
    // An explicit process id aims the packet at one process.
    if (options.to_pid) packet->to_process_id = *options.to_pid;
    report(*packet, ipc::Send(context, packet, options.uac));
  } else if (options.query) {
    ipc::QueryResult result =
        ipc::IpcQuerier::DoQuery(context, static_cast<ipc::ClientType>(options.query->to),
                                 static_cast<ipc::QueryId>(options.query->id), options.query->data,
                                 options.query->timeout_ms, options.uac);
    output.Write(nlohmann::json{{"answer", result.answer}, {"status", result.status}}.dump());
    if (result.status != ipc::kQueryAnswered) send_failed = true;
  }
  // When listening, the store plays the script alongside its triggers. Otherwise the script plays
  // here to its end, with a stop flag that is never raised.
  if (!scripts.play.empty()) {
    if (listen) {
      store.Play(scripts.play);
    } else {
      ipc_stand_in::StopFlag never;
      ipc_stand_in::PlayStoreScript(context, scripts.play, never, report);
    }
  }
  if (listen) ipc_stand_in::WaitForStopSignal(stop_signals);
  // The store is stopped before IPC is uninitialised, and the exit code is taken before Uninit.
  store.Stop();
  const int code = send_failed ? 1 : 0;
  ipc::Uninit(context, options.save_stats);
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  // Blocked before any thread starts, so threads inherit the mask and stop signals stay pending
  // for WaitForStopSignal instead of ending the process.
  const sigset_t stop_signals = ipc_stand_in::BlockStopSignals();

  std::string error;
  auto options = ipc_peer::ParsePeerOptions(std::vector<std::string>(argv + 1, argv + argc), &error);
  if (!options) {
    std::cerr << "tessaro-ipc-peer: " << error << "\n" << ipc_peer::kPeerUsage;
    return 2;
  }
  if (!options->root.empty()) ::setenv("TESSARO_SYSROOT", options->root.c_str(), 1);
  std::optional<size_t> root_argument;
  // root_at indexes the arguments after the program name; adding one makes it an index into the
  // full argv.
  if (options->root_at) root_argument = *options->root_at + 1;
  platform::EnterMachineAccount("tessaro-ipc-peer", {std::vector<std::string>(argv, argv + argc), root_argument});
  Scripts scripts;
  try {
    scripts = ReadScripts(*options);
  } catch (const std::exception& e) {
    std::cerr << "tessaro-ipc-peer: a script that does not read: " << e.what() << "\n";
    return 2;
  }
  return Run(*options, scripts, stop_signals);
}
