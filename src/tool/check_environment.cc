/*
 * Asks the running store process for its state over IPC, keeps a heartbeat stamp that the check
 * refreshes, and runs a polling thread that combines the two. The stamp is an atomic count of
 * base-clock nanoseconds; IsEnvironmentCheckWorking needs both a true state and a stamp at most 3
 * s old. CheckEnvironmentThread's worker shares stop_ with RequestStop under mutex_, and its
 * pauses wait on stop_signal_ so a stop ends them at once.
 */
#include "src/tool/check_environment.h"

#include <chrono>
#include <optional>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/log.h"
#include "base/process.h"
#include "ipc/ipc_query.h"
#include "src/config/global_config.h"
#include "platform/crash/thread_start.h"

namespace tool {

namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

// 15 tries with 2 s pauses give the web view about 30 s.
constexpr int kWebviewTries = 15;
// The test is `failures > 15`, so the 16th failure in a row times out, about 30 s after the first.
constexpr int kFailuresBeforeTimeOut = 15;
constexpr auto kPollPause = 2s;
constexpr int64_t kHeartbeatMaxAgeNs = 3'000'000'000;
constexpr uint64_t kStoreQueryTimeoutMs = 1000;

// 0 means no heartbeat has come yet.
std::atomic<int64_t> g_environment_check_stamp{0};

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(base::CurrentClock().Now().time_since_epoch()).count();
}

// The store's answer to query 1; none when it does not run or does not answer.
std::optional<json> QueryStoreState() {
  // The process lookup comes first, so no IPC query is made when Tessaro.exe is not running;
  // .get() then blocks for up to 1000 ms.
  if (base::FindProcessIdByName(u"Tessaro.exe") == 0) {
    TLOG("process not exist");
    return std::nullopt;
  }
  // The namespace the store listens in: the store runs without administrator rights, so it is not
  // always the elevated one.
  std::optional<json> answer =
      ipc::IpcQuerier::Query(ipc::VezkAppstore, ipc::kQueryStoreState, nullptr, kStoreQueryTimeoutMs).get();
  if (!answer) TLOG("query store state failed. not get value");
  return answer;
}

}  // namespace

const CtrlCodeFlags& GetCtrlCodeFlags() {
  // The function-local static is built once, on the first call; later changes to the config are
  // not seen.
  static const CtrlCodeFlags flags = [] {
    const uint32_t word = config::GlobalConfig().ctrl_flags;
    return CtrlCodeFlags{(word & config::kCtrlShowAppProgress) != 0, (word & config::kCtrlEngineIsTarget) != 0,
                         (word & config::kCtrlRequestEnvTest) != 0};
  }();
  return flags;
}

void to_json(nlohmann::json& value, const CtrlCodeFlags& flags) {
  value = nlohmann::json{{"is_relate_engine", flags.is_relate_engine},
                         {"is_request_envtest", flags.is_request_envtest},
                         {"is_show_progress", flags.is_show_progress}};
}

void RecordEnvironmentCheckStamp() { g_environment_check_stamp.store(NowNs()); }

int64_t EnvironmentCheckStamp() { return g_environment_check_stamp.load(); }

bool IsWebviewReady() {
  std::optional<json> answer = QueryStoreState();
  if (!answer) return false;
  bool state = false;
  std::optional<bool> webview_loaded;
  try {
    // A missing or non-boolean "state" throws and gives false; a missing "webview_loaded" counts
    // as not loaded.
    state = answer->at("state").get<bool>();
    if (answer->contains("webview_loaded")) webview_loaded = answer->at("webview_loaded").get<bool>();
  } catch (const std::exception&) {
    TLOG("query store json failed");
    return false;
  }
  if (state && webview_loaded.value_or(false)) return true;
  TLOG("query store state failed. value invalid");
  return false;
}

bool IsEnvironmentCheckWorking() {
  std::optional<json> answer = QueryStoreState();
  if (!answer) return false;
  // value() with a default does not throw: a missing or non-boolean "state" simply fails the
  // comparison, and only a boolean true passes.
  const bool state_true = answer->is_object() && answer->value("state", json()) == json(true);
  if (!state_true) {
    TLOG("query store state failed. value invalid");
    return false;
  }
  const int64_t stamp = EnvironmentCheckStamp();
  // For example, a stamp at 10.0 s read at 13.5 s is 3.5e9 ns old, which is more than 3e9, so the
  // check counts as not working.
  if (stamp == 0 || NowNs() - stamp > kHeartbeatMaxAgeNs) {
    TLOG("query store state failed. timestamp not match");
    return false;
  }
  return true;
}

CheckEnvironmentThread::CheckEnvironmentThread(bool store_was_running, StatusNotify notify, StoreChecks checks) {
  // The lambda captures `this`; the destructor joins before any member goes away. The thread
  // starts in the constructor body, after mutex_ and stop_signal_ already exist.
  thread_ = platform::StartThread([this, store_was_running, notify = std::move(notify), checks = std::move(checks)] {
    if (!store_was_running) {
      // Running out of web-view tries does not end the poll; it goes on to the check loop anyway.
      for (int tries = 0; tries < kWebviewTries && !StopRequested(); ++tries) {
        if (checks.webview_ready()) {
          TLOG("app store process exist");
          break;
        }
        TLOG("check webview failed");
        if (!Pause()) break;
      }
    }
    int failures = 0;
    while (!StopRequested()) {
      if (checks.environment_check_working()) {
        TLOG("check env working success");
        // A success resets the count, so only failures in a row add up to the time-out.
        failures = 0;
      } else {
        TLOG("check env working failed");
        ++failures;
      }
      if (failures > kFailuresBeforeTimeOut) {
        TLOG("check env working failed to many times. notify time out");
        // notify runs on the poll thread, not on the owner's thread.
        notify(11);
        break;
      }
      if (!Pause()) break;
    }
    // This is reached on every way out: a stop, the time-out, or an interrupted pause.
    ended_.store(true);
  });
}

CheckEnvironmentThread::~CheckEnvironmentThread() {
  // The stop is requested before the join, so a pause in progress wakes at once instead of running
  // its 2 s out.
  RequestStop();
  thread_.join();
}

void CheckEnvironmentThread::RequestStop() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  stop_signal_.notify_all();
}

bool CheckEnvironmentThread::StopRequested() {
  std::lock_guard lock(mutex_);
  return stop_;
}

bool CheckEnvironmentThread::Pause() {
  std::unique_lock lock(mutex_);
  // The predicate's value comes back: a stop set before or during the wait makes Pause return
  // false.
  return !base::CurrentClock().WaitFor(stop_signal_, lock, kPollPause, [this] { return stop_; });
}

}  // namespace tool
