// Message and query ids, and the payload records of the queries that have one.
#pragma once

#include <cstdint>
#include <optional>

#include <nlohmann/json_fwd.hpp>

namespace ipc {

enum MsgId : int32_t {
  kMsgQuery = 9999,                 // {"data": payload, "query_id": id}, answered on its response channel
  kMsgPseudoProtocol = 10003,       // to the app store: {"content": protocol URL}
  kMsgShowStore = 10011,            // to the app store: {"show_tray", "show_main_window"}
  kMsgAppInstallState = 80001,      // to the store SDK: the engine's app install state
  kMsgInstallerState = 80005,       // to the store SDK: a string holding the installer state's JSON
  kMsgInstallCtrl = 50002,          // in: pause, resume, stop
  kMsgInstallStateIn = 50003,       // in: an app install state
  kMsgInstallerParams = 50004,      // in: installer parameters
  kMsgCheckEnvironment = 50005,     // in: the environment check's result
};

enum QueryId : int32_t {
  kQueryStoreState = 1,       // app store: {"state": bool, "webview_loaded": bool}
  kQueryStopDownload = 50001,  // download-only installer: stop downloading
  kQueryRepair = 70001,        // 10015, which has no name: never sent
};

struct QueryStopDownload {
  std::optional<uint64_t> channel_id;
};

// {"channel_id": n}, or null without a channel id.
void to_json(nlohmann::json& j, const QueryStopDownload& query);

}  // namespace ipc
