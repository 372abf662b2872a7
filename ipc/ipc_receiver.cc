/*
 * Receives packets on the process's own channel and routes them. Start connects the channel and
 * hands Run to RunDetached. Run waits in 2000 ms steps and passes each non-empty text to
 * ReceiveStep, which may move the receiving onto an idle handler thread. ReceiveText parses,
 * counts and observes each packet, and Dispatch filters it before sending queries to the query
 * registry and other messages to their handler.
 */
#include "ipc/ipc_receiver.h"

#include "base/log.h"
#include "ipc/elevation.h"
#include "ipc/ipc_context.h"
#include "platform/core/thread_info.h"

namespace ipc {
namespace {

constexpr uint64_t kReceiveStepMs = 2000;

struct Filter {
  const char* reason;
  bool (*drops)(const IpcContext& context, const IpcPacket& packet);
};

const Filter kFilters[] = {
    {"Target client not matched.",
     [](const IpcContext& context, const IpcPacket& p) { return p.to != context.own_client_type(); }},
    {"Target pid not matched.",
     [](const IpcContext&, const IpcPacket& p) {
       // An absent to_process_id drops the packet; 0 passes in any process of the target type, and
       // any other value must equal this process's id.
       return !p.to_process_id || (*p.to_process_id != 0 && *p.to_process_id != platform::CurrentProcessId());
     }},
    {"Skip self ipc message.",
     [](const IpcContext&, const IpcPacket& p) {
       // An absent from_process_id counts as 0, so such a packet is dropped only in a process
       // whose id is 0.
       return !p.handle_self_ipc.value_or(false) && p.from_process_id.value_or(0) == platform::CurrentProcessId();
     }},
};

}  // namespace

void IpcReceiver::Start() {
  const ClientType own = context_.own_client_type();
  if (!HasClientName(own)) return;
  channel_ = std::make_unique<ChannelWrapper>(GetClientName(own), ProcessElevated(), ShmChannel::kReceiver);
  if (!channel_->connected()) {
    // A receive on an unconnected channel returns at once; the task would only spin.
    TLOG("ipc: cannot receive on channel {}", GetClientName(own));
    return;
  }
  started_ = context_.RunDetached([this] { Run(); });
  if (!started_) TLOG("ipc: no thread to receive on");
}

void IpcReceiver::Interrupt() {
  if (channel_) channel_->Interrupt();
}

void IpcReceiver::Run() {
  // Run itself is the continuation, so an idle thread that takes over receiving starts this same
  // loop.
  const std::function<void()> receive = [this] { Run(); };
  for (;;) {
    ShmBuffer buffer = channel_->channel()->Recv(kReceiveStepMs);
    // The flag is tested before the buffer, so text that arrives while IPC stops is never handled.
    if (context_.stopping()) return;
    if (buffer.empty()) continue;
    // True means another thread now receives and this one has run the handler, so it must leave
    // the loop; otherwise two threads would read the channel.
    if (context_.ReceiveStep([&] { ReceiveText(context_, ReceivedText(buffer)); }, receive)) return;
  }
}

void ReceiveText(IpcContext& context, std::string_view text) {
  std::shared_ptr<IpcPacket> packet = ParsePacket(text);
  if (!packet) return;
  context.statistics().CountRecv({packet->from, packet->to, packet->msg_id}, packet->send_time_us, SystemTimeUs());
  // Statistics count every parsed packet, filtered or not; the observer sees only those that pass.
  if (context.packet_observer() && !Filtered(context, *packet)) context.packet_observer()(*packet, text);
  Dispatch(context, std::move(packet));
}

const char* FilterReason(const IpcContext& context, const IpcPacket& packet) {
  for (const Filter& filter : kFilters) {
    if (filter.drops(context, packet)) return filter.reason;
  }
  return nullptr;
}

void Dispatch(IpcContext& context, std::shared_ptr<IpcPacket> packet) {
  if (Filtered(context, *packet)) return;
  // An empty response channel name counts as none, so such a packet goes to the message handlers.
  if (packet->response_channel && !packet->response_channel->empty()) {
    context.queries().Respond(context, std::move(packet));
    return;
  }
  std::optional<MessageHandler> handler = context.messages().Find(packet->msg_id);
  if (!handler) return;
  context.RunDetached([handler = std::move(*handler), packet = std::move(packet)] { handler(packet); });
}

}  // namespace ipc
