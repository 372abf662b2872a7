#include "report_sdk/report/signet_client.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include "base/strings.h"
#include "base/text_conv.h"
#include "platform/core/no_destructor.h"
#include "platform/core/wide_text.h"
#include "report_sdk/report/device_id.h"
#include "report_sdk/report/transport_mgr.h"
#include "report_sdk/report/utils/ini_cache.h"
#include "report_sdk/report/utils/log/log.h"
#include "report_sdk/report/utils/report_counter.h"
#include "report_sdk/report/utils/settings_files.h"
#include "report_sdk/report/utils/utf8_text.h"
#include "platform/core/machine_root.h"

namespace report_sdk {

namespace {

constexpr char kInvalidUtf8[] = "Invalid UTF-8 String";
// Report counter values reserved per write of the settings file: a report writes the file only
// once in this many, and a process leaves a gap of at most this many.
constexpr int64_t kCounterBlock = 256;

// Process-wide state, never destroyed: the transport's threads may still read it while the
// process exits.
struct ClientState {
  SignetParams common_params;
  SignetParamGetters getters;
  std::atomic<int64_t> seq{0};
};

// An event reported before the client started: what it needs to be prepared and packed once the
// configuration is known.
struct EarlyEvent {
  std::string event_code;
  SignetParams params;
  Signet::RequestPriority priority;
  int64_t event_time;
};

// Set once the configuration is stored and the early events are queued; from then on reports go
// straight to the transport. Until then they wait here, in the order reported.
struct StartGate {
  std::atomic<bool> started{false};
  std::mutex lock;
  std::vector<EarlyEvent> early;
};

StartGate& Gate() {
  static platform::NoDestructor<StartGate> gate;
  return *gate;
}

ClientState& State() {
  static platform::NoDestructor<ClientState> state;
  return *state;
}

// The two settings files, named once per process after the application key in force, and the
// report counter kept in the first.
struct IniPaths {
  platform::WString signet;
  platform::WString nv;
  std::unique_ptr<utils::ReportCounter> counter;
};

IniPaths& Paths() {
  static platform::NoDestructor<IniPaths> paths;
  return *paths;
}

void ResolveIniPaths(const std::string& app_key) {
  static std::once_flag once;
  std::call_once(once, [&] {
    IniPaths& paths = Paths();
    paths.signet = utils::SignetIniPath(app_key);
    paths.nv = utils::NvIniPath(app_key);
    paths.counter = std::make_unique<utils::ReportCounter>(
        paths.signet, platform::Utf8ToUtf16(signet::ExecutableName()),
        u"TSignetLogId_" + platform::Utf8ToUtf16(app_key), kCounterBlock);
  });
}

int64_t NowMilliseconds() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

namespace signet {

std::string EnsureUtf8(const std::string& text) {
  if (text.empty() || utils::IsValidUtf8(text)) return text;
  std::string converted = platform::Utf16ToUtf8(platform::CodePageToUtf16(platform::AnsiCodePage(), text));
  if (!converted.empty() && utils::IsValidUtf8(converted)) return converted;
  return kInvalidUtf8;
}

void MergeParams(SignetParams* target, const SignetParams& source, bool convert) {
  for (const auto& [key, value] : source) {
    if (convert) {
      (*target)[EnsureUtf8(key)] = EnsureUtf8(value);
    } else {
      (*target)[key] = value;
    }
  }
}

std::string ExecutableName() { return base::WideToUtf8(base::GetExeFileName()); }

std::string NextLogCounter() {
  utils::ReportCounter* counter = Paths().counter.get();
  if (!counter) {
    // Before the settings files are known: counted in memory.
    static platform::NoDestructor<utils::ReportCounter> unsaved(platform::WString(), platform::WString(),
                                                                 platform::WStringView(), kCounterBlock);
    counter = unsaved.get();
  }
  return std::to_string(counter->Next());
}

std::string ReadSeqTime() {
  const platform::WString& file = Paths().nv;
  if (file.empty()) return {};
  return platform::Utf16ToUtf8(utils::IniCache::Instance().Read(file, u"seq_time", u"timestamp", u""));
}

}  // namespace signet

void SignetClient::InitSDK(const SignetConfig& config) {
  // The client's places and settings are settled from one description of the machine.
  platform::MachineDescriptionHold hold;
  SignetConfig stored;
  {
    // Reports made meanwhile wait for the early events, so that these keep their place.
    StartGate& gate = Gate();
    std::lock_guard<std::mutex> starting(gate.lock);
    StoreSignetConfig(config);
    stored = StoredSignetConfig();
    if (stored.debug) {
      stored.app_key = stored.debug_app_key;
      StoreSignetConfig(stored);
    } else {
      Signet::SetLoggingOff();
    }
    ResolveIniPaths(stored.app_key);
    for (EarlyEvent& event : gate.early) QueueRequest(event.event_code, event.params, event.priority, event.event_time);
    gate.early.clear();
    gate.started = true;
  }
  TransportMgr::Instance().Start();
  SIGNET_LOG(Signet::kLogInfo) << "sdk init debug:" << (stored.debug ? "true" : "false")
                               << ", db path:" << stored.db_folder;
}

void SignetClient::UninitSDK() { TransportMgr::Instance().Stop(); }

void SignetClient::set_common_params(const SignetParams& params) {
  SignetParams& common = State().common_params;
  signet::MergeParams(&common, params, true);
  if (!common.contains("A3")) common["A3"] = SignetDeviceId();
  SIGNET_LOG(Signet::kLogInfo) << "Live Debug Device Id: " << common["A3"];
}

void SignetClient::Report(const std::string& event_code, const SignetParams& params,
                          Signet::RequestPriority priority) {
  const int64_t event_time = NowMilliseconds();
  StartGate& gate = Gate();
  if (!gate.started) {
    // Packing needs the configuration (the application key, the uploader): the event waits for it.
    std::lock_guard<std::mutex> waiting(gate.lock);
    if (!gate.started) {
      gate.early.push_back({event_code, params, priority, event_time});
      return;
    }
  }
  QueueRequest(event_code, params, priority, event_time);
}

void SignetClient::QueueRequest(const std::string& event_code, const SignetParams& params,
                                Signet::RequestPriority priority, int64_t event_time) {
  std::shared_ptr<SignetRequest> request = MakeSignetRequest(event_code, PrepareParams(event_code, params, event_time));
  if (request->body.empty()) {
    SIGNET_LOG(Signet::kLogError) << "MakeSignetRequest FAILED. event_code: " << event_code;
    return;
  }
  request->priority = priority;
  request->event_time = event_time;
  TransportMgr::Instance().Append(std::move(request));
}

const SignetConfig& SignetClient::config() { return StoredSignetConfig(); }

const SignetParams& SignetClient::common_params() { return State().common_params; }

void SignetClient::set_common_param_getters(const SignetParamGetters& getters) { State().getters = getters; }

const SignetParamGetters& SignetClient::common_param_getters() { return State().getters; }

const std::string& SignetClient::SignetDeviceId() { return SignetDeviceIdText(); }

SignetParams SignetClient::PrepareParams(const std::string& event_code, const SignetParams& params,
                                         int64_t event_time) {
  // One event's parameters see one description of the machine.
  platform::MachineDescriptionHold hold;
  SignetParams prepared;
  signet::MergeParams(&prepared, params, true);
  signet::MergeParams(&prepared, State().common_params, false);
  const std::string time_text = std::to_string(event_time);
  prepared["event_time"] = time_text;
  prepared["event_code"] = event_code;
  prepared["seq"] = std::to_string(State().seq.fetch_add(1));
  prepared["log_version"] = "1.1.2.3";
  std::string log_id;
  base::TryCreateGuidString(&log_id);  // a GUID that cannot be made leaves the id empty
  prepared["log_id"] = log_id;
  prepared["report_count"] = "0";
  prepared["platform"] = "win";
  prepared["A3"] = SignetDeviceId();
  prepared["A34"] = time_text;
  prepared["A99"] = "Y";
  prepared["A100"] = signet::NextLogCounter();
  prepared["A50"] = prepared["A3"];
  prepared["A67"] = signet::ExecutableName();
  prepared["A88"] = signet::ReadSeqTime();
  for (const auto& [key, getter] : State().getters) prepared[signet::EnsureUtf8(key)] = signet::EnsureUtf8(getter());
  return prepared;
}

}  // namespace report_sdk
