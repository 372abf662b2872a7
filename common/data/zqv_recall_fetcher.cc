/*
 * Builds a recall question as JSON text, posts it once to the recall service and reads one field
 * out of the answer. FetchZqvRecall runs these three steps in order. Each failure becomes a log
 * line and an empty result: a body that cannot be dumped, a failed response check, an answer that
 * is not JSON, or an answer of the wrong shape.
 */
#include "common/data/zqv_recall_fetcher.h"

#include <nlohmann/json.hpp>

#include "base/log.h"
#include "base/strings.h"
#include "common/portable/webclient/curl_client.h"
#include "common/portable/webclient/web_settings.h"
#include "platform/core/json_parse.h"
#include "probe/machine_guid.h"

namespace common {

namespace {

using json = nlohmann::json;

constexpr char kRecallPath[] = "/v3/vezk_recall";
constexpr char kExpSceneIds[] = "92403";

}  // namespace

std::string MakeRecallRequestBody(const std::string& cmd, const std::string& bid, const json& condition) {
  json body;
  body["condition"]["bid"] = bid;
  body["condition"]["listS"] = condition;
  body["reqHead"]["cmd"] = cmd;
  body["reqHead"]["requestId"] = base::CreateGuidString();
  body["reqHead"]["expSceneIds"] = kExpSceneIds;
  body["reqHead"]["userInfo"]["guid"] = base::vezk_guid::GetMachineGuid();
  return body.dump();
}

std::optional<json> FetchZqvRecall(const std::string& cmd, const std::string& bid, const json& condition) {
  const std::string url = web_client::ServiceUrl(web_client::Service::kRecall, kRecallPath);
  std::string body;
  // dump throws when cmd, bid or the condition holds text that is not UTF-8, and then no request
  // is sent.
  try {
    body = MakeRecallRequestBody(cmd, bid, condition);
  } catch (const json::exception& e) {
    TLOG("post data json dump fail, message: {}", e.what());
    return std::nullopt;
  }
  const web_client::HttpResponse response = web_client::curl::PostJson(url, body, 0, 0);
  if (web_client::FailsResponseCheck(response)) {
    TLOG("curl request fail, error_code: {}, http_code: {}", response.error_code, response.http_code);
    return std::nullopt;
  }
  return RecallFieldOfAnswer(response.body);
}

std::optional<json> RecallFieldOfAnswer(std::string_view answer) {
  platform::ParsedJson<json> parsed = platform::ParseJsonText(answer);
  if (!parsed.ok()) {
    TLOG("json parse fail, message: {}", parsed.message);
    return std::nullopt;
  }
  // For example, {"queue": []} yields a JSON null because the array is extended with nulls, while
  // {"queue": {}} throws (an object indexed by number) and yields none.
  try {
    // The mutable walk reads a missing member or element as null and goes on from null, while a
    // value of another kind on the way (an object indexed by number) throws.
    json& value = parsed.value;
    return value["queue"][0]["items"][0]["fieldS"];
  } catch (const json::exception& e) {
    TLOG("json parse fail, message: {}", e.what());
    return std::nullopt;
  }
}

}  // namespace common
