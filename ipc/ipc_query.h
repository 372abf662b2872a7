// Queries: a 9999 request carrying a query id, a payload and the name of a private response channel;
// the asker waits on that channel for the answer, bare JSON text.
//
//   std::future<std::optional<nlohmann::json>> state =
//       ipc::IpcQuerier::Query(ipc::VezkAppstore, ipc::kQueryStoreState, nullptr, 1000);
//   if (auto answer = state.get()) ...
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <future>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/log.h"
#include "ipc/client_type.h"
#include "ipc/ipc_context.h"
#include "ipc/ipc_ids.h"
#include "platform/crash/thread_start.h"

namespace ipc {

enum QueryStatus : int32_t {
  kQueryAnswered = 0,
  kQueryNotSent = 2,
  kQueryTimedOut = 3,
  kQueryStopping = 4,
};

struct QueryResult {
  int32_t status = kQueryNotSent;
  nlohmann::json answer;  // null unless answered
};

// Answers longer than this are neither sent nor taken.
constexpr size_t kMaxAnswerBytes = size_t{1} << 20;

class IpcQuerier {
 public:
  // Asks on a task of its own, started at once; the future yields the answer, or nothing for any
  // status but "answered" and for an error inside the task. A discarded future waits for the task,
  // and the context must outlive it.
  template <typename Payload>
  static std::future<std::optional<nlohmann::json>> Query(IpcContext& context, ClientType to, QueryId id,
                                                          Payload payload, uint64_t timeout_ms,
                                                          std::optional<bool> uac = std::nullopt) {
    return std::async(std::launch::async, platform::OnSignalStack([&context, to, id, payload = std::move(payload),
                                                                   timeout_ms, uac]() -> std::optional<nlohmann::json> {
      try {
        QueryResult result = DoQuery(context, to, id, nlohmann::json(payload), timeout_ms, uac);
        if (result.status == kQueryAnswered) return std::move(result.answer);
      } catch (const std::exception& e) {
        TLOG("ipc: query {} to {} failed: {}", static_cast<int32_t>(id), static_cast<int32_t>(to), e.what());
      }
      return std::nullopt;
    }));
  }
  template <typename Payload>
  static std::future<std::optional<nlohmann::json>> Query(ClientType to, QueryId id, Payload payload,
                                                          uint64_t timeout_ms, std::optional<bool> uac = std::nullopt) {
    return Query(IpcContext::Instance(), to, id, std::move(payload), timeout_ms, uac);
  }

  // Sends the request from the context's own type and waits for the answer in steps of at most
  // 1000 ms until `timeout_ms` have passed on the current clock. Text that is not JSON, or longer
  // than kMaxAnswerBytes, is passed over. A response channel that cannot be connected fails the
  // query as not sent.
  static QueryResult DoQuery(IpcContext& context, ClientType to, QueryId id, const nlohmann::json& payload,
                             uint64_t timeout_ms, std::optional<bool> uac = std::nullopt);
  static QueryResult DoQuery(ClientType to, QueryId id, const nlohmann::json& payload, uint64_t timeout_ms,
                             std::optional<bool> uac = std::nullopt);

  // "<own executable's file name>-<fresh GUID>"; unique in the machine even when no GUID can be made.
  static std::string NewResponseChannelName();
};

}  // namespace ipc
