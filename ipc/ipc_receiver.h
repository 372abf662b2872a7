// Receiving: one task per process waits on the own channel in 2000 ms steps, reads each packet,
// counts it, filters it and hands it to its handler. The task moves between the context's handler
// threads: the thread that received a packet may run its handler while an idle one receives on.
#pragma once

#include <memory>
#include <string_view>

#include "ipc/channel_wrapper.h"
#include "ipc/ipc_packet.h"

namespace ipc {

class IpcContext;

class IpcReceiver {
 public:
  explicit IpcReceiver(IpcContext& context) : context_(context) {}
  // The context has waited for the task to end; closes the channel.
  ~IpcReceiver() = default;
  IpcReceiver(const IpcReceiver&) = delete;
  IpcReceiver& operator=(const IpcReceiver&) = delete;

  // Connects the own channel (global when the process runs elevated) and starts the task; nothing
  // for a client named "UNKNOWN".
  void Start();
  // Ends the wait of the task; it then sees the stop flag and returns.
  void Interrupt();
  // Whether Start connected the own channel and started the task.
  bool receiving() const { return started_; }

 private:
  // Receives until IPC stops, or until this thread runs a handler and another receives on.
  void Run();

  IpcContext& context_;
  std::unique_ptr<ChannelWrapper> channel_;
  bool started_ = false;
};

// One received text: parsed (text that is not a packet is dropped), counted in the statistics,
// shown to the packet observer when it passes the filters, and dispatched.
void ReceiveText(IpcContext& context, std::string_view text);

// Drops a filtered packet; hands a query request to the query registry; runs the handler of any
// other packet's message id on a thread of its own.
void Dispatch(IpcContext& context, std::shared_ptr<IpcPacket> packet);

// Why the context drops the packet ("Target client not matched.", "Target pid not matched.",
// "Skip self ipc message."), or null when it takes it.
const char* FilterReason(const IpcContext& context, const IpcPacket& packet);
inline bool Filtered(const IpcContext& context, const IpcPacket& packet) {
  return FilterReason(context, packet) != nullptr;
}

}  // namespace ipc
