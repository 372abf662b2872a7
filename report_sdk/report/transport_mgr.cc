#include "report_sdk/report/transport_mgr.h"

#include <algorithm>

#include "report_sdk/report/signet_config.h"
#include "report_sdk/report/storage.h"
#include "report_sdk/report/utils/log/log.h"
#include "report_sdk/report/utils/request_log.h"
#include "platform/crash/thread_start.h"

namespace report_sdk {

namespace {

constexpr auto kRunningPass = std::chrono::milliseconds(300);
// New requests and outcomes wake the worker at once; the timed passes only keep the loads going.
constexpr auto kStoppingPass = std::chrono::milliseconds(300);
constexpr auto kLoadInterval = std::chrono::seconds(5);
constexpr uint32_t kImmediateAttempts = 3;

}  // namespace

TransportMgr& TransportMgr::Instance() {
  static TransportMgr instance;
  return instance;
}

TransportMgr::~TransportMgr() { Stop(); }

void TransportMgr::Start() {
  std::lock_guard<std::mutex> starting(stop_lock_);
  if (running_ || stopped_) return;
  running_ = true;
  worker_ = platform::StartThread([this] { Run(); });
  pool_.Start();
  std::unique_lock<std::mutex> hold(state_lock_);
  state_changed_.wait(hold, [this] { return initialised_.load(); });
}

void TransportMgr::Stop() {
  std::lock_guard<std::mutex> stopping(stop_lock_);
  if (stopped_) return;
  running_ = false;
  Wake();
  if (worker_.joinable()) {
    const auto wait = std::chrono::milliseconds(std::max(StoredSignetConfig().stop_wait_ms, 0));
    std::unique_lock<std::mutex> hold(state_lock_);
    base::CurrentClock().WaitFor(state_changed_, hold, wait, [this] { return drained_; });
  }
  stop_ = true;
  Wake();
  if (worker_.joinable()) {
    if (worker_.get_id() == std::this_thread::get_id()) {
      worker_.detach();
    } else {
      worker_.join();
    }
  } else {
    // Never started: nothing will take what is queued.
    std::lock_guard<std::mutex> hold(incoming_lock_);
    incoming_closed_ = true;
    incoming_.clear();
  }
  pool_.Stop();
  stopped_ = true;
}

bool TransportMgr::Append(std::shared_ptr<SignetRequest> request) {
  {
    std::lock_guard<std::mutex> hold(incoming_lock_);
    if (!incoming_closed_) {
      incoming_.push_back(std::move(request));
      request = nullptr;
    }
  }
  if (request) {
    SIGNET_LOG(Signet::kLogError) << "transport stopped, request dropped. event_code: " << request->event_code;
    return false;
  }
  // Stored and sent now, not at the worker's next pass.
  Wake();
  return true;
}

void TransportMgr::Wake() {
  {
    std::lock_guard<std::mutex> hold(state_lock_);
    // Already woken: the worker sees it before it waits again, and a burst of reports costs one
    // notification.
    if (wake_) return;
    wake_ = true;
  }
  state_changed_.notify_all();
}

void TransportMgr::WaitForWake(base::Clock::Duration pause) {
  std::unique_lock<std::mutex> hold(state_lock_);
  base::CurrentClock().WaitFor(state_changed_, hold, pause, [this] { return wake_ || stop_; });
  wake_ = false;
}

void TransportMgr::InitDB() {
  const SignetConfig& config = StoredSignetConfig();
  if (config.use_storage != 0) {
    storage_ = std::make_shared<RequestStorage>();
    if (!storage_->Init(config.db_folder, config)) {
      SIGNET_LOG(Signet::kLogError) << "Storage init failed";
      storage_.reset();
    }
  }
  {
    std::lock_guard<std::mutex> hold(state_lock_);
    initialised_ = true;
  }
  state_changed_.notify_all();
}

void TransportMgr::Run() {
  InitDB();
  while (!stop_) {
    ++passes_;
    const bool running = running_;
    StoreAndLoad(running);
    DispatchPending();
    if (running) {
      WaitForWake(kRunningPass);
      continue;
    }
    if (pending_.empty() && in_flight_.empty()) {
      {
        std::lock_guard<std::mutex> hold(state_lock_);
        drained_ = true;
      }
      state_changed_.notify_all();
      break;
    }
    if (!pending_.empty() && in_flight_.size() < pool_.size()) continue;
    WaitForWake(kStoppingPass);
  }
  const bool batched = storage_ && storage_->BeginPass();
  FreeUntried();
  RecordLeftovers();
  if (batched) storage_->CommitPass();
}

void TransportMgr::StoreAndLoad(bool running) {
  std::vector<std::shared_ptr<SignetRequest>> incoming;
  {
    std::lock_guard<std::mutex> hold(incoming_lock_);
    incoming.swap(incoming_);
  }
  // Only new rows must be on the disk before their first attempt; deletions, updates and the held
  // marks of a load can wait for the next synced commit. What comes in meanwhile waits for the
  // next pass, which its report has woken.
  const bool batched = storage_ && storage_->BeginPass(!incoming.empty());
  RunCallbacks();
  // What is pending now was stored by earlier passes: it goes to the slots the outcomes freed
  // without waiting for this pass's sync.
  DispatchPending();
  std::vector<std::shared_ptr<SignetRequest>> stored = StoreIncomingRequests(std::move(incoming));
  std::vector<std::shared_ptr<SignetRequest>> loaded;
  if (running) {
    LoadStoredRequests(&loaded);
  } else if (pending_.empty() && in_flight_.empty()) {
    LoadBacklogWhileStopping(&loaded);
  }
  if (batched && !storage_->CommitPass()) {
    // Their rows are gone: the requests go on in memory only, and the loaded ones stay in the
    // store, free for a later load.
    for (const std::shared_ptr<SignetRequest>& request : stored) request->id = 0;
    loaded.clear();
  }
  pending_.insert(pending_.end(), loaded.begin(), loaded.end());
}

void TransportMgr::RunCallbacks() {
  std::vector<std::function<void()>> taken;
  {
    std::lock_guard<std::mutex> hold(callbacks_lock_);
    taken.swap(callbacks_);
  }
  for (auto& callback : taken) callback();
}

std::vector<std::shared_ptr<SignetRequest>> TransportMgr::StoreIncomingRequests(
    std::vector<std::shared_ptr<SignetRequest>> taken) {
  for (const std::shared_ptr<SignetRequest>& request : taken) {
    if (storage_) {
      int64_t id = 0;
      storage_->RecordRequest(*request, 1, &id);
      request->id = id;
    }
    pending_.push_back(request);
  }
  return taken;
}

void TransportMgr::LoadStoredRequests(std::vector<std::shared_ptr<SignetRequest>>* loaded) {
  if (!storage_) return;
  const base::Clock::TimePoint now = base::CurrentClock().Now();
  if (!load_timer_started_) {
    load_timer_started_ = true;
    last_load_ = now;
  }
  if (now - last_load_ < kLoadInterval) return;
  last_load_ = now;
  const size_t free_slots = pool_.size() - std::min(in_flight_.size(), pool_.size());
  if (pending_.size() >= free_slots) return;
  storage_->LoadPendingRequests(loaded);
  loaded_from_store_ = true;
}

void TransportMgr::LoadBacklogWhileStopping(std::vector<std::shared_ptr<SignetRequest>>* loaded) {
  if (!storage_ || loaded_from_store_ || backlog_closed_) return;
  const size_t before = loaded->size();
  storage_->LoadPendingRequests(loaded);
  if (loaded->size() == before) backlog_closed_ = true;
}

void TransportMgr::DispatchPending() {
  while (!pending_.empty() && in_flight_.size() < pool_.size()) {
    std::shared_ptr<SignetRequest> request = std::move(pending_.front());
    pending_.pop_front();
    in_flight_.push_back(request);
    DispatchRequest(request);
  }
}

void TransportMgr::DispatchRequest(const std::shared_ptr<SignetRequest>& request) {
  ++attempts_under_way_;
  pool_.Post([this, request] {
    if (request->RunRequest(running_)) {
      OnRequestSucceed(request);
    } else {
      OnRequestFailed(request);
    }
  });
}

void TransportMgr::OnRequestSucceed(const std::shared_ptr<SignetRequest>& request) {
  {
    std::lock_guard<std::mutex> hold(callbacks_lock_);
    callbacks_.push_back([this, request] { HandleSucceededRequest(request); });
    --attempts_under_way_;
  }
  // The slot is free: the worker hands it the next request now rather than at its next pass.
  Wake();
}

void TransportMgr::OnRequestFailed(const std::shared_ptr<SignetRequest>& request) {
  {
    std::lock_guard<std::mutex> hold(callbacks_lock_);
    callbacks_.push_back([this, request] { HandleFailedRequest(request); });
    --attempts_under_way_;
  }
  Wake();
}

void TransportMgr::HandleSucceededRequest(const std::shared_ptr<SignetRequest>& request) {
  if (storage_) storage_->DeleteRequest(request->id);
  RemoveInFlight(*request);
  utils::LogRequest("Request_Succeed", *request);
}

void TransportMgr::HandleFailedRequest(const std::shared_ptr<SignetRequest>& request) {
  // A stop does not go on with the backlog once the server refuses.
  if (!running_) backlog_closed_ = true;
  request->params["report_count"] = std::to_string(request->report_count);
  request->BuildBody();
  // Logged before the request may go back to the pool, whose thread then owns it.
  utils::LogRequest("Request_Failed", *request);
  if (request->report_count < kImmediateAttempts) {
    if (storage_) storage_->UpdateRequest(*request);
    DispatchRequest(request);
  } else {
    RemoveInFlight(*request);
    if (storage_) storage_->UpdateFailedRequest(*request);
  }
}

void TransportMgr::RemoveInFlight(const SignetRequest& request) {
  auto it = std::find_if(in_flight_.begin(), in_flight_.end(),
                         [&](const std::shared_ptr<SignetRequest>& held) { return held->id == request.id; });
  if (it != in_flight_.end()) in_flight_.erase(it);
}

void TransportMgr::FreeUntried() {
  if (!storage_) return;
  for (const std::shared_ptr<SignetRequest>& request : pending_) {
    if (request->id != 0) storage_->FreeRequest(request->id);
  }
}

void TransportMgr::RecordLeftovers() {
  std::vector<std::shared_ptr<SignetRequest>> taken;
  {
    std::lock_guard<std::mutex> hold(incoming_lock_);
    taken.swap(incoming_);
    incoming_closed_ = true;
  }
  for (auto& request : taken) {
    int64_t id = 0;
    if (storage_ && storage_->RecordRequest(*request, 0, &id)) {
      request->id = id;
    } else {
      SIGNET_LOG(Signet::kLogError) << "transport stopped, request dropped. event_code: " << request->event_code;
    }
  }
}

}  // namespace report_sdk
