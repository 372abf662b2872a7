// The recall service's configuration questions: a command and a business with a condition, answered
// by a queue of items.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace common {

// The compact JSON text of a question: {"condition": {"bid", "listS": condition}, "reqHead": {"cmd",
// "requestId" (a fresh upper-case GUID), "expSceneIds": "92403", "userInfo": {"guid"}}}. Throws the
// library's type error 316 when a text is not UTF-8.
std::string MakeRecallRequestBody(const std::string& cmd, const std::string& bid, const nlohmann::json& condition);

// One request, no retry: the value the answer holds at "queue"[0]."items"[0]."fieldS", whatever its
// kind; JSON null when a member or element on the way is missing. None when the request fails the
// response check, the answer is not JSON, or a value on the way is of the wrong kind.
std::optional<nlohmann::json> FetchZqvRecall(const std::string& cmd, const std::string& bid,
                                             const nlohmann::json& condition);
// FetchZqvRecall's reading of an answer.
std::optional<nlohmann::json> RecallFieldOfAnswer(std::string_view answer);

}  // namespace common
