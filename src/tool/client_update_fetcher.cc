/*
 * Builds the client-update request (machine guid, channel, environment record), posts it with
 * retries over libcurl and then one fallback attempt, and reads the component list from the
 * answer, sending an error event for each failure. It also builds checked paths under the product
 * temp folder for installer resources.
 */
#include "src/tool/client_update_fetcher.h"

#include <nlohmann/json.hpp>

#include "base/log.h"
#include "base/product_env.h"
#include "base/registry.h"
#include "base/retry.h"
#include "base/text_conv.h"
#include "common/env_info_source.h"
#include "common/portable/webclient/curl_client.h"
#include "common/portable/webclient/http_fallback.h"
#include "common/portable/webclient/web_settings.h"
#include "platform/core/win_path.h"
#include "platform/core/json_parse.h"
#include "probe/machine_guid.h"
#include "src/config/global_config.h"
#include "src/report/feedback.h"

namespace tool {

namespace {

using json = nlohmann::json;

constexpr char kClientUpdatePath[] = "/v3/vezk_client_update";
constexpr int32_t kAttempts = 15;
constexpr int32_t kPauseMs = 2000;
// 2000 is used when the config has no channel, and as the registry default that means "no debug
// channel".
constexpr uint64_t kDefaultChannel = 2000;
constexpr int32_t kErrorNoAnswer = 1;
constexpr int32_t kErrorBadAnswer = 6;
constexpr int32_t kErrorDumpFailed = 104;

void ReportFailure(int32_t code) {
  feedback::ErrorReport report;
  report.error_code = code;
  feedback::ReportError(report);
}

data::ClientUpdateRequest MakeRequest() {
  data::ClientUpdateRequest request;
  request.guid = base::vezk_guid::GetMachineGuid();
  request.supply_channel =
      static_cast<uint32_t>(config::GlobalConfig().install_config.channel_id.value_or(kDefaultChannel));
  request.env_info = common::GetEnvInfo();
  // A debug channel in the registry wins over the configured one; 2000 counts as none.
  const uint32_t debug_channel = static_cast<uint32_t>(base::reg::GetQword(
      base::reg::Hive::kLocalMachine, base::MultiInst::Instance().GetRegKey(base::kComponentProduct),
      u"InstallChannelId", kDefaultChannel));
  if (debug_channel != kDefaultChannel) {
    request.supply_channel = debug_channel;
    TLOG("Use debug channel id:");
  }
  return request;
}

}  // namespace

std::optional<data::ClientUpdateInfo> RequestClientUpdateInfo(std::stop_token stop) {
  std::string body;
  try {
    // dump throws a type error on strings that are not UTF-8.
    body = json(MakeRequest()).dump();
  } catch (const json::exception& e) {
    ReportFailure(kErrorDumpFailed);
    TLOG("post data json dump fail, message: {}", e.what());
    return std::nullopt;
  }
  const std::string url = web_client::ServiceUrl(web_client::Service::kClientUpdate, kClientUpdatePath);

  web_client::HttpResponse response;
  base::Retry(
      [&] {
        response = web_client::curl::PostJson(url, body, 0, 0);
        TLOG("retry update api, http code: {} error code: {} url: {}", response.http_code, response.error_code, url);
        // Retry keeps the last response; returning true ends the attempts early.
        return !web_client::FailsResponseCheck(response);
      },
      kAttempts, kPauseMs, stop);
  // A stop only matters when the last response failed: a success that came just before the stop
  // still goes on to be read.
  if (web_client::FailsResponseCheck(response) && stop.stop_requested()) {
    TLOG("client update query stopped");
    return std::nullopt;
  }
  if (web_client::FailsResponseCheck(response)) {
    // One report collects both attempts, codes 0 and 1 from libcurl and 2 and 3 from the fallback;
    // it is sent only when both fail.
    feedback::ErrorReport report;
    report.error_code = kErrorNoAnswer;
    report.detail_code_0 = response.http_code;
    report.detail_code_1 = response.error_code;
    TLOG("curl post error, httpcode {}, errorcode {}", response.http_code, response.error_code);
    response = web_client::HttpFallbackPost(url, body);
    if (web_client::FailsResponseCheck(response)) {
      report.detail_code_2 = response.http_code;
      report.detail_code_3 = response.error_code;
      TLOG("winhttp post error, httpcode {}, errorcode {}", response.http_code, response.error_code);
      TLOG("response check fail, url:{}", url);
      TLOG("response check fail, http header:{}", response.header);
      TLOG("response check fail, http response:{}", response.body);
      feedback::ReportError(report);
      return std::nullopt;
    }
  }
  TLOG("url:{} header:{} body:{}", url, response.header, response.body);

  std::string problem;
  std::optional<data::ClientUpdateInfo> info = ComponentListOfAnswer(response.body, &problem);
  if (!info) {
    ReportFailure(kErrorBadAnswer);
    TLOG("json parse fail, {}", problem);
  }
  return info;
}

std::optional<data::ClientUpdateInfo> ComponentListOfAnswer(std::string_view answer, std::string* problem) {
  // A syntax error is reported through `problem`, without an exception.
  platform::ParsedJson<json> parsed = platform::ParseJsonText(answer);
  if (!parsed.ok()) {
    *problem = parsed.message;
    return std::nullopt;
  }
  data::ClientUpdateInfo info;
  try {
    // A missing "data" becomes null and the conversion throws; a non-object top level throws from
    // operator[]. Both are caught.
    info = parsed.value["data"].get<data::ClientUpdateInfo>();
  } catch (const json::exception& e) {
    *problem = e.what();
    return std::nullopt;
  }
  // An empty list counts as a failure, so the caller never gets an engaged result without
  // components.
  if (info.components.empty()) {
    *problem = "components empty";
    return std::nullopt;
  }
  return info;
}

platform::WString GetInstallerResPath(const std::string& sub_folder, const std::string& file_name) {
  const platform::WString sub = base::Utf8ToWide(sub_folder);
  const platform::WString file = base::Utf8ToWide(file_name);
  // Both names are checked before anything is joined.
  if ((!sub.empty() && !platform::winpath::IsPlainSegment(sub)) || !platform::winpath::IsPlainSegment(file)) return platform::WString();
  // Sub-folder "fonts" with file "a.ttf" gives <temp>\installer_res\fonts\a.ttf; an empty
  // sub-folder gives <temp>\installer_res\a.ttf.
  platform::WString path = platform::winpath::Join(base::GetProductTempDir(base::kTempRoot), u"installer_res");
  if (!sub.empty()) path = platform::winpath::Join(path, sub);
  return platform::winpath::Join(path, file);
}

}  // namespace tool
