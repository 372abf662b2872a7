// The analytics client's send queue: new requests from the reporting threads are stored in the event
// queue, handed to the upload pool, deleted once delivered and retried when not: three attempts at
// once, then one per later load from the store under a growing back-off. A request leaves the store
// only when delivered. Loads run every 5 seconds at most, the first 5 seconds after the start; a
// process that stops before its first load still sends what the store holds while its stop waits.
//
// One worker thread owns the pending and in-flight lists and the store; pool threads only run
// attempts and queue their outcomes for the worker. A new request and every outcome wake the
// worker, and each pass writes the store in one transaction, so a burst of events costs a few
// syncs rather than one per row.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "report_sdk/report/signet_request.h"
#include "report_sdk/report/upload_pool.h"

namespace report_sdk {

class RequestStorage;

class TransportMgr {
 public:
  // The process's queue, made on first use.
  static TransportMgr& Instance();

  // Stops the transport when nobody did.
  ~TransportMgr();
  TransportMgr(const TransportMgr&) = delete;
  TransportMgr& operator=(const TransportMgr&) = delete;

  // Starts the worker (which opens the store of the stored configuration) and the upload pool;
  // returns once the store is open or given up. Once per process: a stopped transport stays stopped.
  void Start();

  // Waits for the queues to drain up to the configured stop wait, then ends the worker and the pool.
  // An attempt under way then ends within its short time-outs. Requests not yet stored are stored
  // for a later process; requests handed over afterwards are dropped.
  void Stop();

  // Queues a new request. Before Start it waits for the transport; after the stop it is dropped
  // with a log line and false comes back.
  bool Append(std::shared_ptr<SignetRequest> request);

  // Set from Start until Stop begins; attempts read it for their time-outs.
  bool running() const { return running_; }
  size_t pool_size() const { return pool_.size(); }

  // For tests that move a fake clock: the worker's passes so far, and the attempts handed to the
  // pool whose outcome has not come back yet.
  uint64_t passes() const { return passes_; }
  size_t attempts_under_way() const { return attempts_under_way_; }

 private:
  TransportMgr() = default;

  void Run();
  void InitDB();
  // One pass's work on the store, in one transaction: the outcomes, the new requests, and a load
  // (the regular one, or while stopping the backlog's). Requests stored by earlier passes are
  // dispatched first; loaded ones join `pending_` only once the transaction holds.
  void StoreAndLoad(bool running);
  // The requests taken in, now pending; also those whose insert failed (id 0).
  std::vector<std::shared_ptr<SignetRequest>> StoreIncomingRequests(std::vector<std::shared_ptr<SignetRequest>> taken);
  void LoadStoredRequests(std::vector<std::shared_ptr<SignetRequest>>* loaded);
  // While stopping, in a process that has not loaded from the store yet: the next rows of the
  // backlog, as long as loads bring rows and no attempt of the stop failed.
  void LoadBacklogWhileStopping(std::vector<std::shared_ptr<SignetRequest>>* loaded);
  void DispatchPending();
  void DispatchRequest(const std::shared_ptr<SignetRequest>& request);
  void RunCallbacks();
  void OnRequestSucceed(const std::shared_ptr<SignetRequest>& request);
  void OnRequestFailed(const std::shared_ptr<SignetRequest>& request);
  void HandleSucceededRequest(const std::shared_ptr<SignetRequest>& request);
  void HandleFailedRequest(const std::shared_ptr<SignetRequest>& request);
  void RemoveInFlight(const SignetRequest& request);
  // After the loop: the rows of requests never tried are freed, and what was never taken in goes
  // to the store, free for a later process.
  void FreeUntried();
  void RecordLeftovers();

  // Wakes the worker's wait.
  void Wake();
  // Waits until woken, stopped, or `pause` has passed.
  void WaitForWake(base::Clock::Duration pause);

  std::atomic<bool> initialised_{false};
  std::atomic<bool> stopped_{false};
  std::atomic<bool> running_{false};
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> passes_{0};
  std::atomic<size_t> attempts_under_way_{0};

  // Guards the flags the threads wait on: wake_, drained_ and started_worker_.
  std::mutex state_lock_;
  std::condition_variable state_changed_;
  bool wake_ = false;
  bool drained_ = false;

  std::mutex stop_lock_;  // one Start or Stop at a time
  std::thread worker_;

  std::mutex callbacks_lock_;
  std::vector<std::function<void()>> callbacks_;

  std::mutex incoming_lock_;
  std::vector<std::shared_ptr<SignetRequest>> incoming_;
  bool incoming_closed_ = false;

  std::deque<std::shared_ptr<SignetRequest>> pending_;
  std::vector<std::shared_ptr<SignetRequest>> in_flight_;
  std::shared_ptr<RequestStorage> storage_;
  bool load_timer_started_ = false;
  base::Clock::TimePoint last_load_;
  bool loaded_from_store_ = false;  // a regular load has run
  bool backlog_closed_ = false;     // the stop's loads came up empty, or an attempt failed

  Signet::ThreadPool pool_;
};

}  // namespace report_sdk
