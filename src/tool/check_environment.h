// After the install, the app store runs its device check. These ask the running store how far it
// is (query 1) and poll it, reporting a check that stopped sending its heartbeat.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include <nlohmann/json_fwd.hpp>

namespace tool {

// The control-code bits the hand-off reads, taken once from GConfig.
struct CtrlCodeFlags {
  bool is_show_progress = false;    // bit 2
  bool is_relate_engine = false;    // bit 1
  bool is_request_envtest = false;  // bit 0
};
const CtrlCodeFlags& GetCtrlCodeFlags();
// The three flags as booleans under their own names.
void to_json(nlohmann::json& value, const CtrlCodeFlags& flags);

// The heartbeat: the store's check said it runs (message 50005, result 1). Base-clock nanoseconds;
// 0 until the first one.
void RecordEnvironmentCheckStamp();
int64_t EnvironmentCheckStamp();

// A running "Tessaro.exe" answers query 1 with {"state": true, "webview_loaded": true}.
bool IsWebviewReady();
// A running "Tessaro.exe" answers query 1 with {"state": true}, and the heartbeat is at most 3 s old.
bool IsEnvironmentCheckWorking();

// The store tests the poll makes; tests give their own.
struct StoreChecks {
  std::function<bool()> webview_ready = IsWebviewReady;
  std::function<bool()> environment_check_working = IsEnvironmentCheckWorking;
};

// The poll, on a thread of its own from construction. Unless the store was running already, it
// first waits (15 tries, 2 s apart) for the store's web view; then it tests the check every 2 s and
// reports status 11 through `notify` at the 16th failure in a row, and ends. Its sleeps are on the
// base clock and end at once on a stop; destruction stops the poll and waits for it.
class CheckEnvironmentThread {
 public:
  using StatusNotify = std::function<void(int32_t status)>;

  CheckEnvironmentThread(bool store_was_running, StatusNotify notify, StoreChecks checks = {});
  ~CheckEnvironmentThread();
  CheckEnvironmentThread(const CheckEnvironmentThread&) = delete;
  CheckEnvironmentThread& operator=(const CheckEnvironmentThread&) = delete;

  void RequestStop();
  // True once the poll has ended by itself or by a stop.
  bool ended() const { return ended_.load(); }

 private:
  // False when a stop came first; else after the pause.
  bool Pause();
  bool StopRequested();

  std::mutex mutex_;
  std::condition_variable stop_signal_;
  bool stop_ = false;  // under mutex_
  std::atomic<bool> ended_{false};
  std::thread thread_;
};

}  // namespace tool
