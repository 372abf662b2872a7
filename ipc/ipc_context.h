// The process-wide state of the IPC layer: the own client type, the stop flag, the "inited" mutex
// that tells other processes this one listens, the message and query registries, the receiver, the
// statistics, and the handler threads that stopping waits for.
//
//   ipc::Init(ipc::IpcContext::Instance(), ipc::VezkInstaller);      // at start-up
//   ipc::IpcContext::Instance().messages().Register({50002, handler});
//   ipc::Uninit(ipc::IpcContext::Instance(), true);                  // at shutdown
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "ipc/client_type.h"
#include "ipc/handler_registry.h"
#include "ipc/held_channels.h"
#include "ipc/ipc_packet.h"
#include "ipc/ipc_stats.h"
#include "platform/objects/named_mutex.h"

namespace ipc {

class IpcReceiver;

class IpcContext {
 public:
  // The process's context, made on first use and kept until the process ends.
  static IpcContext& Instance();

  IpcContext();
  // A context that was started and not stopped is stopped first, without saving; then it waits
  // for the handlers it still runs.
  ~IpcContext();
  IpcContext(const IpcContext&) = delete;
  IpcContext& operator=(const IpcContext&) = delete;

  // 0 until Init.
  ClientType own_client_type() const { return static_cast<ClientType>(own_.load()); }
  bool stopping() const { return stop_.load(); }
  IpcMsgHandler& messages() { return *messages_; }
  IpcQueryResponser& queries() { return *queries_; }
  IpcQualityMonitor& statistics() { return *statistics_; }
  // The channels to the peers this context has sent to, kept open until Uninit.
  HeldChannels& channels() { return channels_; }
  // Whether Init has made the process a peer others can reach: its receive task runs (for a type
  // with a name) and its inited mutex is held.
  bool joined() const;

  // Runs `work` at once on a thread of its own, which Uninit waits for: a handler thread that an
  // earlier work left idle, else a new one (starting a thread costs milliseconds on a busy machine).
  // Asked while receiving a packet, with a thread idle, the work runs on the receiving thread itself
  // once the idle one has taken the receiving over: the handler then starts without waiting for
  // another thread to wake. An error it raises is logged. False when no thread could be started.
  bool RunDetached(std::function<void()> work);

  // Handler threads waiting for work (a test seam).
  int idle_handler_threads();

  // Sees the text of every received packet that passes the filters, on the receive thread, before
  // the packet is handled. Set it before Init. (The peer stand-in records packets with it.)
  using PacketObserver = std::function<void(const IpcPacket& packet, std::string_view text)>;
  void set_packet_observer(PacketObserver observer) { observer_ = std::move(observer); }
  const PacketObserver& packet_observer() const { return observer_; }

 private:
  friend void Init(IpcContext& context, ClientType own);
  friend void Uninit(IpcContext& context, bool save_statistics);
  friend class IpcReceiver;

  void WorkerStarted();
  void WorkerEnded();
  // Runs `step` (the handling of one received packet) on the receiving thread. When the step hands
  // work to RunDetached and a thread is idle, that thread goes on receiving (it runs `receive`) and
  // the work runs here after the step: true then, and the caller no longer receives.
  bool ReceiveStep(const std::function<void()>& step, const std::function<void()>& receive);
  // True once no worker runs; false when the deadline came first.
  bool WaitForWorkers(base::Clock::TimePoint deadline);
  // A handler thread: runs `work`, then waits idle for more while few others are idle and the
  // context keeps idle threads.
  void HandlerLoop(std::function<void()> work);
  // Idle handler threads end now; later ones end when their work is done.
  void EndIdleHandlers();
  // In a forked child none of the parent's threads exist: their counts and queued work are dropped.
  void LeaveParentsThreads();

  std::once_flag init_once_;
  std::once_flag uninit_once_;
  std::atomic<bool> inited_{false};
  std::atomic<int32_t> own_{0};
  std::atomic<bool> stop_{false};
  platform::NamedMutex inited_mutex_;
  std::shared_ptr<IpcMsgHandler> messages_;
  std::shared_ptr<IpcQueryResponser> queries_;
  std::unique_ptr<IpcReceiver> receiver_;
  std::shared_ptr<IpcQualityMonitor> statistics_;
  HeldChannels channels_;
  PacketObserver observer_;

  std::mutex workers_mutex_;
  std::condition_variable workers_done_;
  int workers_ = 0;  // the receive task and the handler and answer threads, idle ones included
  std::condition_variable work_ready_;
  std::deque<std::function<void()>> work_;  // each promised to an idle thread
  int idle_ = 0;
  bool keep_idle_ = true;
  uint64_t fork_generation_ = 0;
};

// Starts IPC once per context (later calls do nothing): the own client type, the receiver on the
// own channel (none for a client named "UNKNOWN"), then the inited mutex, in the global namespace
// when the process runs elevated.
void Init(IpcContext& context, ClientType own);

// Stops IPC once per context (later calls do nothing): sets the stop flag, ends the receive, waits
// for the receive task and every handler and answer thread (after 4 s a process of type 10006 ends
// itself with exit code 0; any other goes on waiting), closes the channels it held and the inited
// mutex and, when asked, adds this run's statistics to the stored totals.
void Uninit(IpcContext& context, bool save_statistics);

// "Global\velmora_ipc_inited_<name>", or without the prefix for the session's namespace.
std::string GetInitedMutexName(ClientType type, bool global);

// For the types that announce themselves (40001, 10002, 10003, 10006, 10015, 10018): whether their
// inited mutex exists in that namespace. Every other type counts as alive.
bool IsClientAlive(ClientType type, bool global);

}  // namespace ipc
