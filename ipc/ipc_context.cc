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
#include "platform/core/fork_generation.h"
#include "platform/core/no_destructor.h"
#include "platform/crash/thread_start.h"

namespace ipc {
namespace {

// Time Uninit gives the receive task and the handler threads before a 10006 process ends itself.
constexpr std::chrono::seconds kStopWait(4);
// Handler threads kept waiting for the next message; a burst beyond them ends its extra threads.
constexpr int kMaxIdleHandlers = 4;

void RunGuarded(const std::function<void()>& work) {
  try {
    work();
  } catch (const std::exception& e) {
    TLOG("ipc: a handler failed: {}", e.what());
  } catch (...) {
    TLOG("ipc: a handler failed");
  }
}

// The types whose processes announce themselves with an inited mutex.
constexpr ClientType kAnnouncingTypes[] = {VezkAppstore,  VezkEmulator,       VezkService,
                                           VezkAssistant, kRowlessRepairPeer, kRowlessAnnouncer};

// The receive step the calling thread is in, if any.
struct ReceiveStepState {
  const IpcContext* context;
  const std::function<void()>* receive;
  std::function<void()> work;  // taken over from RunDetached, run after the step
};
thread_local ReceiveStepState* t_receive_step = nullptr;

}  // namespace

IpcContext& IpcContext::Instance() {
  static platform::NoDestructor<IpcContext> context;  // handler threads may still read it at exit
  return *context;
}

IpcContext::IpcContext()
    : messages_(std::make_shared<IpcMsgHandler>()),
      queries_(std::make_shared<IpcQueryResponser>()),
      statistics_(std::make_shared<IpcQualityMonitor>()) {}

IpcContext::~IpcContext() {
  if (inited_) Uninit(*this, false);
  // Work handed over after stopping, or through ReceiveText alone, still uses the context.
  EndIdleHandlers();
  WaitForWorkers(base::Clock::TimePoint::max());
}

bool IpcContext::RunDetached(std::function<void()> work) {
  {
    std::lock_guard lock(workers_mutex_);
    LeaveParentsThreads();
    if (idle_ > static_cast<int>(work_.size())) {
      ReceiveStepState* step = t_receive_step;
      if (step && step->context == this && !step->work) {
        work_.push_back(*step->receive);
        step->work = std::move(work);
      } else {
        work_.push_back(std::move(work));
      }
      work_ready_.notify_one();
      return true;
    }
  }
  WorkerStarted();
  try {
    platform::StartThread([this, work = std::move(work)]() mutable { HandlerLoop(std::move(work)); }).detach();
  } catch (const std::system_error& e) {
    WorkerEnded();
    TLOG("ipc: no thread for a handler: {}", e.what());
    return false;
  }
  return true;
}

void IpcContext::HandlerLoop(std::function<void()> work) {
  std::unique_lock lock(workers_mutex_, std::defer_lock);
  for (;;) {
    RunGuarded(work);
    work = nullptr;  // what the work holds goes before the thread waits
    lock.lock();
    if (!keep_idle_ || idle_ >= kMaxIdleHandlers) break;
    ++idle_;
    work_ready_.wait(lock, [this] { return !work_.empty() || !keep_idle_; });
    --idle_;
    if (work_.empty()) break;
    work = std::move(work_.front());
    work_.pop_front();
    lock.unlock();
  }
  // Counted down under the lock, as WorkerEnded does: the context may go as soon as it is free.
  --workers_;
  workers_done_.notify_all();
}

bool IpcContext::ReceiveStep(const std::function<void()>& step, const std::function<void()>& receive) {
  ReceiveStepState state{this, &receive, nullptr};
  {
    struct Mark {
      explicit Mark(ReceiveStepState* state) { t_receive_step = state; }
      ~Mark() { t_receive_step = nullptr; }
    } mark(&state);
    step();
  }
  if (!state.work) return false;
  RunGuarded(state.work);
  return true;
}

int IpcContext::idle_handler_threads() {
  std::lock_guard lock(workers_mutex_);
  LeaveParentsThreads();
  return idle_;
}

void IpcContext::EndIdleHandlers() {
  std::lock_guard lock(workers_mutex_);
  keep_idle_ = false;
  work_ready_.notify_all();
}

void IpcContext::LeaveParentsThreads() {
  const uint64_t generation = platform::ForkGeneration();
  if (fork_generation_ == generation) return;
  fork_generation_ = generation;
  workers_ = 0;
  idle_ = 0;
  for (auto& work : work_) new std::function<void()>(std::move(work));  // the parent's, never run here
  work_.clear();
}

void IpcContext::WorkerStarted() {
  std::lock_guard lock(workers_mutex_);
  LeaveParentsThreads();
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
  LeaveParentsThreads();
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
    platform::Result<platform::NamedMutex> announced =
        platform::NamedMutex::Create(base::Utf8ToWide(GetInitedMutexName(own, ProcessElevated())));
    if (announced.ok()) context.inited_mutex_ = std::move(*announced);
  });
}

void Uninit(IpcContext& context, bool save_statistics) {
  std::call_once(context.uninit_once_, [&] {
    context.stop_.exchange(true);
    if (context.receiver_) context.receiver_->Interrupt();
    context.EndIdleHandlers();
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
  return platform::NamedMutex::Exists(base::Utf8ToWide(GetInitedMutexName(type, global)));
}

}  // namespace ipc
