#include "src/tool/install_source_fetcher.h"

#include <cstdio>

#include <nlohmann/json.hpp>

#include "base/log.h"
#include "common/data/json_text.h"
#include "common/portable/webclient/curl_client.h"
#include "common/portable/webclient/web_settings.h"
#include "platform/core/json_parse.h"

namespace tool {

namespace {

constexpr char kInstallSourcePath[] = "/v3/pczqv_get_install_source";

// The only trace of a failed query: URL, request and answer, one after the other.
void TraceToStandardOutput(const std::string& url, const std::string& body, const std::string& answer) {
  const std::string text = url + body + answer;
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

std::string RequestInstallSource(const std::string& source_id) {
  web_client::curl::CurlClient client;
  client.url = web_client::ServiceUrl(web_client::Service::kInstallSource, kInstallSourcePath);
  // The stem is outside input: escaped, so that it can only ever be the member's value.
  client.body = data::ToCompactText(nlohmann::json{{"source_id", source_id}});
  const web_client::HttpResponse response = client.Post();

  if (std::optional<std::string> source = InstallSourceOfAnswer(response.body)) return std::move(*source);
  TraceToStandardOutput(client.url, client.body, response.body);
  return std::string();
}

std::optional<std::string> InstallSourceOfAnswer(std::string_view answer) {
  const platform::ParsedJson<nlohmann::json> parsed = platform::ParseJsonText(answer);
  if (parsed.error == platform::JsonParseError::kTooDeep) TLOG("install source answer refused: {}", parsed.message);
  if (parsed.value.is_object()) {
    auto source = parsed.value.find("source");
    if (source != parsed.value.end() && source->is_string()) return source->get<std::string>();
  }
  return std::nullopt;
}

}  // namespace tool
