// tessaro-ipc-peer: a stand-in for the other processes of the product on the IPC layer. It joins IPC
// as a given client type, records every packet it receives, answers given queries with given data,
// and sends one packet or query. See docs/ipc-peer.md.
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/product_env.h"
#include "ipc/ipc_context.h"
#include "ipc/ipc_query.h"
#include "ipc/ipc_send.h"
#include "platform/core/machine_root.h"
#include "platform/core/process_env.h"
#include "tools/ipc_peer/peer_options.h"

namespace {

// Lines from the receive thread and the main thread, each written whole.
class LineWriter {
 public:
  explicit LineWriter(std::ostream* out) : out_(out) {}
  void Write(std::string_view line) {
    std::lock_guard lock(mutex_);
    *out_ << line << '\n' << std::flush;
  }

 private:
  std::mutex mutex_;
  std::ostream* out_;
};

int Run(const ipc_peer::PeerOptions& options, const sigset_t& stop_signals) {
  platform::ProcessSetup();
  if (!platform::InitMachineRoot(platform::MachineRootDir())) {
    std::cerr << "tessaro-ipc-peer: no machine root at " << platform::MachineRootDir() << "\n";
    return 2;
  }
  MultiInst::Instance().Init(u"Tessaro");  // where --save-stats stores
  LineWriter output(&std::cout);
  std::ofstream record_file;
  std::unique_ptr<LineWriter> file_writer;
  if (!options.record_file.empty()) {
    record_file.open(options.record_file, std::ios::app);
    if (!record_file) {
      std::cerr << "tessaro-ipc-peer: cannot write " << options.record_file << "\n";
      return 2;
    }
    file_writer = std::make_unique<LineWriter>(&record_file);
  }
  LineWriter& records = file_writer ? *file_writer : output;

  ipc::IpcContext& context = ipc::IpcContext::Instance();
  context.set_packet_observer([&records](const ipc::IpcPacket&, std::string_view text) { records.Write(text); });
  for (const auto& [id, answer] : options.answers) {
    context.queries().Register({id, [answer = answer](const nlohmann::json&) { return answer; }});
  }
  const auto own = static_cast<ipc::ClientType>(options.type);
  ipc::Init(context, own);
  if (!context.joined()) {
    std::cerr << "tessaro-ipc-peer: cannot join IPC as " << options.type << "\n";
    ipc::Uninit(context, false);
    return 3;
  }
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
  if (options.listen || (!options.send && !options.query)) {
    int signal = 0;
    sigwait(&stop_signals, &signal);
  }
  ipc::Uninit(context, options.save_stats);
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  // Taken by sigwait, so blocked before any thread starts.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  std::string error;
  auto options = ipc_peer::ParsePeerOptions(std::vector<std::string>(argv + 1, argv + argc), &error);
  if (!options) {
    std::cerr << "tessaro-ipc-peer: " << error << "\n" << ipc_peer::kPeerUsage;
    return 2;
  }
  if (!options->root.empty()) ::setenv("TESSARO_SYSROOT", options->root.c_str(), 1);
  return Run(*options, stop_signals);
}
