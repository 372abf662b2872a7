#include "ipc/ipc_context.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <thread>

#include "base/log.h"
#include "base/text_conv.h"
#include "ipc/elevation.h"
#include "ipc/ipc_receiver.h"

namespace ipc {
namespace {

// Time Uninit gives the receive task and the handler threads before a 10006 process ends itself.
constexpr std::chrono::seconds kStopWait(4);

// The types whose processes announce themselves with an inited mutex.
constexpr int32_t kAnnouncingTypes[] = {40001, 10002, 10003, 10006, 10015, 10018};

}  // namespace

IpcContext& IpcContext::Instance() {
  static IpcContext* context = new IpcContext();  // handler threads may still read it at exit
  return *context;
}

IpcContext::IpcContext()
    : messages_(std::make_shared<IpcMsgHandler>()),
      queries_(std::make_shared<IpcQueryResponser>()),
      statistics_(std::make_shared<IpcQualityMonitor>()) {}

IpcContext::~IpcContext() {
  if (inited_) Uninit(*this, false);
}

bool IpcContext::RunDetached(std::function<void()> work) {
  WorkerStarted();
  try {
    std::thread([this, work = std::move(work)] {
      try {
        work();
      } catch (const std::exception& e) {
        TLOG("ipc: a handler failed: {}", e.what());
      } catch (...) {
        TLOG("ipc: a handler failed");
      }
      WorkerEnded();
    }).detach();
  } catch (const std::system_error& e) {
    WorkerEnded();
    TLOG("ipc: no thread for a handler: {}", e.what());
    return false;
  }
  return true;
}

void IpcContext::WorkerStarted() {
  std::lock_guard lock(workers_mutex_);
  ++workers_;
}

void IpcContext::WorkerEnded() {
  // Notified under the lock: the waiter may destroy the context as soon as it has the lock back.
  std::lock_guard lock(workers_mutex_);
  --workers_;
  workers_done_.notify_all();
}

bool IpcContext::WaitForWorkers(base::Clock::TimePoint deadline) {
  std::unique_lock lock(workers_mutex_);
  return base::CurrentClock().WaitUntil(workers_done_, lock, deadline, [this] { return workers_ == 0; });
}

void Init(IpcContext& context, ClientType own) {
  std::call_once(context.init_once_, [&] {
    context.inited_ = true;
    context.own_ = own;
    context.stop_.exchange(false);
    context.receiver_ = std::make_unique<IpcReceiver>(context);
    context.receiver_->Start();
    // Announced only once receiving runs; holding it is the announcement, so it is not locked
    // (shutdown may run on another thread than start-up). A failure leaves the process looking
    // not alive.
    context.inited_mutex_ = platform::NamedMutex::Create(Utf8ToWide(GetInitedMutexName(own, ProcessElevated())));
  });
}

void Uninit(IpcContext& context, bool save_statistics) {
  std::call_once(context.uninit_once_, [&] {
    context.stop_.exchange(true);
    if (context.receiver_) context.receiver_->Interrupt();
    if (!context.WaitForWorkers(base::CurrentClock().DeadlineAfter(kStopWait))) {
      TLOG("ipc: handlers still running after {} s", kStopWait.count());
      if (context.own_client_type() == VezkAssistant) std::_Exit(0);
      context.WaitForWorkers(base::Clock::TimePoint::max());
    }
    context.receiver_.reset();
    context.channels_.CloseAll();
    context.inited_mutex_.Close();
    if (save_statistics) {
      context.statistics().SaveSendStats();
      context.statistics().SaveRecvStats();
    }
  });
}

bool IpcContext::joined() const {
  if (!inited_ || !inited_mutex_.valid()) return false;
  return !HasClientName(own_client_type()) || (receiver_ && receiver_->receiving());
}

std::string GetInitedMutexName(ClientType type, bool global) {
  return std::string(global ? "Global\\" : "") + "velmora_ipc_inited_" + GetClientName(type);
}

bool IsClientAlive(ClientType type, bool global) {
  if (std::find(std::begin(kAnnouncingTypes), std::end(kAnnouncingTypes), type) == std::end(kAnnouncingTypes)) {
    return true;
  }
  return platform::NamedMutex::Open(Utf8ToWide(GetInitedMutexName(type, global))).valid();
}

}  // namespace ipc
