/*
 * Asks the app-detail service about a package in two ways, both sending the package name and
 * environment info. RequestAppInfo posts with a two-second libcurl timeout, retries once through
 * the HTTP fallback, and returns the answer's data member as JSON text. GetAppDetail keeps each
 * parsed detail in a process-wide map and in Configs.db, and it falls back to the stored copy when
 * a checked answer holds no detail.
 */
#include "src/tool/app_info_fetcher.h"

#include <chrono>
#include <map>
#include <mutex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/log.h"
#include "common/env_info_source.h"
#include "common/portable/webclient/curl_client.h"
#include "common/portable/webclient/http_fallback.h"
#include "common/portable/webclient/web_settings.h"
#include "common/product_places.h"
#include "platform/core/win_path.h"
#include "platform/core/json_parse.h"
#include "src/store/config_table.h"

namespace tool {

namespace {

using json = nlohmann::json;

constexpr char kAppDetailPath[] = "/v3/vezk_get_app_detail";
constexpr int kAppInfoTimeoutMs = 2000;
// Start-up waits for this query before the window opens: the fallback's one request, all its
// attempts together, gets no more time than the libcurl request had.
constexpr std::chrono::milliseconds kAppInfoFallbackTimeout{kAppInfoTimeoutMs};

std::mutex cache_mutex;
// A function-local static, built on first use; every access holds cache_mutex.
std::map<std::string, data::AppDetail>& Cache() {
  static std::map<std::string, data::AppDetail> cache;
  return cache;
}

std::string StoredCopyKey(const std::string& pkg_name) {
  return fmt::format("velmora.{}.fetcher.cache.app_detail", pkg_name);
}

std::optional<data::AppDetail> StoredCopy(config_table::ConfigTable& table, const std::string& pkg_name) {
  std::optional<config_table::ConfigItem> row = table.Get(StoredCopyKey(pkg_name));
  if (!row) return std::nullopt;
  const platform::ParsedJson<json> parsed = platform::ParseJsonText(row->value);
  // Stored text that is not JSON, or that does not convert to an AppDetail, reads as no copy.
  if (!parsed.ok()) return std::nullopt;
  try {
    return parsed.value.get<data::AppDetail>();
  } catch (const json::exception&) {
    return std::nullopt;
  }
}

}  // namespace

std::string MakeAppDetailRequestBody(const std::string& pkg_name) {
  return json{{"pkg_name", pkg_name}, {"env_info", common::GetEnvInfo()}}.dump();
}

std::optional<std::string> RequestAppInfo(const std::string& pkg_name) {
  std::string body;
  try {
    // Dumping can throw, for instance on a string that is not valid UTF-8, and that failure ends
    // the request with nothing.
    body = MakeAppDetailRequestBody(pkg_name);
  } catch (const json::exception& e) {
    TLOG("post data json dump fail, message: {}", e.what());
    return std::nullopt;
  }
  const std::string url = web_client::ServiceUrl(web_client::Service::kAppDetail, kAppDetailPath);
  web_client::HttpResponse response = web_client::curl::PostJson(url, body, kAppInfoTimeoutMs, kAppInfoTimeoutMs);
  TLOG("retry update api, http code: {} error code: {} url: {}", response.http_code, response.error_code, url);
  if (web_client::FailsResponseCheck(response)) {
    TLOG("curl post error, httpcode {}, errorcode {}", response.http_code, response.error_code);
    // The fallback reuses the same url and body and gets the libcurl timeout as its whole budget,
    // so the call waits about 2000 + 2000 ms at most.
    response = web_client::HttpFallbackPost(url, body, kAppInfoFallbackTimeout);
    if (web_client::FailsResponseCheck(response)) {
      TLOG("winhttp post error, httpcode {}, errorcode {}", response.http_code, response.error_code);
      return std::nullopt;
    }
  }
  bool readable = false;
  // readable comes back true only when the answer parsed but lacked code 0 or data; that is when
  // the header and body are worth logging.
  std::optional<std::string> data = AppInfoOfAnswer(response.body, &readable);
  if (data) {
    TLOG("app_info:{}", *data);
  } else if (readable) {
    TLOG("response check fail, url:{}", url);
    TLOG("response check fail, http header:{}", response.header);
    TLOG("response check fail, http response:{}", response.body);
  }
  return data;
}

std::optional<std::string> AppInfoOfAnswer(std::string_view answer, bool* readable) {
  *readable = false;
  // In the service's member order: the first app listed is the one start-up measures.
  const platform::ParsedJson<nlohmann::ordered_json> parsed = platform::ParseJsonText<nlohmann::ordered_json>(answer);
  if (!parsed.ok()) {
    TLOG("json parse fail, {}", parsed.message);
    return std::nullopt;
  }
  try {
    const nlohmann::ordered_json& value = parsed.value;
    // code must compare equal to the number 0, so a string "0" takes the readable path. operator[]
    // on the const value is reached only after contains has found the member.
    if (value.is_object() && value.contains("code") && value.contains("data") && value["code"] == 0) {
      return value["data"].dump();
    }
  } catch (const json::exception& e) {
    TLOG("json parse fail, {}", e.what());
    return std::nullopt;
  }
  *readable = true;
  return std::nullopt;
}

std::optional<data::AppDetail> AppDetailOfAnswer(std::string_view answer, const std::string& pkg_name) {
  const platform::ParsedJson<json> parsed = platform::ParseJsonText(answer);
  if (!parsed.ok()) return std::nullopt;
  try {
    // at() throws at any missing level, so an answer without data, apps or this package gives
    // empty rather than a default detail.
    return parsed.value.at("data").at("apps").at(pkg_name).get<data::AppDetail>();
  } catch (const json::exception&) {
    return std::nullopt;
  }
}

std::optional<data::AppDetail> GetAppDetail(const std::string& pkg_name) {
  if (pkg_name.empty()) return std::nullopt;
  {
    std::lock_guard<std::mutex> lock(cache_mutex);
    auto found = Cache().find(pkg_name);
    if (found != Cache().end()) return found->second;
  }
  std::string body;
  try {
    body = MakeAppDetailRequestBody(pkg_name);
  } catch (const json::exception& e) {
    TLOG("post data json dump fail, message: {}", e.what());
    return std::nullopt;
  }
  // Unlike RequestAppInfo, a response that fails the check ends here, with no fallback request and
  // no stored copy.
  const web_client::HttpResponse response =
      web_client::curl::PostJson(web_client::ServiceUrl(web_client::Service::kAppDetail, kAppDetailPath), body, 0, 0);
  if (web_client::FailsResponseCheck(response)) return std::nullopt;

  std::optional<data::AppDetail> detail = AppDetailOfAnswer(response.body, pkg_name);
  // Opened on Configs.db on each call, only after a response has passed the check.
  config_table::ConfigTable table(platform::winpath::Join(common::GetDbFolder(), u"Configs.db"));
  // A checked reply with no readable detail falls back to the last stored copy, which is not put
  // into the memory map.
  if (!detail) return StoredCopy(table, pkg_name);
  table.Set({StoredCopyKey(pkg_name), json(*detail).dump(), false, ""});
  std::lock_guard<std::mutex> lock(cache_mutex);
  Cache()[pkg_name] = *detail;
  return detail;
}

void ResetAppDetailCacheForTesting() {
  std::lock_guard<std::mutex> lock(cache_mutex);
  Cache().clear();
}

}  // namespace tool
