/*
 * Registers the three vezk-signed query routes and answers them from sections of the configuration
 * document. Each handler first calls CheckedBody, which parses the raw body and applies the
 * matching query_checks function; on failure it answers 400 and returns nothing. The handler then
 * looks up the query's key in its configuration section and writes a JSON answer. The
 * client-update answer is completed by WithPackageFacts from the package files' facts.
 * LearnManifestPackages reads those facts ahead of time through the same PackageFacts call. The
 * handlers capture the configuration by reference, so it must outlive the registered routes.
 */
#include "tools/devserver/query_routes.h"

#include <nlohmann/json.hpp>

#include "tools/devserver/file_routes.h"
#include "tools/devserver/query_checks.h"

namespace devserver {
namespace {

using nlohmann::json;

void AnswerJson(httplib::Response& response, const json& answer) {
  response.set_content(answer.dump(), "application/json");
}

// The body as JSON when it has the query's shape; otherwise the 400 answer is given and none.
std::optional<json> CheckedBody(const httplib::Request& request, httplib::Response& response,
                                std::string (*check)(const json&)) {
  // With exceptions turned off, malformed input yields a discarded value instead of throwing, and
  // the discarded value is how "body: not JSON" is detected.
  json body = json::parse(request.body, nullptr, /*allow_exceptions=*/false);
  const std::string verdict = body.is_discarded() ? "body: not JSON" : check(body);
  if (verdict == "ok") return body;
  AnswerCode(response, 400, 400, verdict);
  return std::nullopt;
}

// The manifest's components with what their files say filled in; a message naming a missing file
// otherwise.
std::optional<json> WithPackageFacts(json manifest, const DevserverConfig& config, const std::string& host,
                                     std::string* missing) {
  // The manifest arrives by value, so the configuration's own copy is never edited. A manifest
  // without "components" gets an empty array written back. A non-array value is returned
  // unchanged.
  json components = manifest.value("components", json::array());
  if (!components.is_array()) return manifest;
  for (json& component : components) {
    // Entries without a string "file" pass through untouched.
    if (!component.is_object() || !component.contains("file") || !component["file"].is_string()) continue;
    const std::string file = component["file"].get<std::string>();
    std::optional<PackageFileFacts> facts = PackageFacts(config, file);
    // A single missing file fails the whole answer; the route turns that into a 500.
    if (!facts) {
      *missing = "no package file " + file;
      return std::nullopt;
    }
    if (!component.contains("size")) component["size"] = facts->size;
    if (!component.contains("md5")) component["md5"] = facts->md5;
    if (!component.contains("url")) component["url"] = "https://" + host + "/files/" + file;
    component.erase("file");
  }
  manifest["components"] = std::move(components);
  return manifest;
}

}  // namespace

void AddClientUpdateRoute(RouteTable& routes, const DevserverConfig& config) {
  routes.Post("/v3/vezk_client_update", SigningFamily::kVezk,
              [&config](const httplib::Request& request, httplib::Response& response, RequestRecord&) {
                std::optional<json> body = CheckedBody(request, response, CheckClientUpdateRequest);
                if (!body) return;
                const json manifests = config.document.value("client_update", json::object());
                // The check proved supply_channel is unsigned and fits 32 bits. Manifests are
                // keyed by text, so 2000 looks up "2000" and then "default".
                const std::string channel = std::to_string((*body)["supply_channel"].get<uint64_t>());
                auto manifest = manifests.find(channel);
                if (manifest == manifests.end()) manifest = manifests.find("default");
                if (manifest == manifests.end()) {
                  // HTTP 200 with 404 only in the body, unlike the 400 and 500 answers, which also
                  // set the HTTP status.
                  AnswerCode(response, 200, 404, "no manifest for channel " + channel);
                  return;
                }
                std::string missing;
                std::optional<json> data =
                    WithPackageFacts(*manifest, config, request.get_header_value("Host"), &missing);
                if (!data) {
                  AnswerCode(response, 500, 500, missing);
                  return;
                }
                AnswerJson(response, {{"code", 0}, {"data", std::move(*data)}});
              });
}

void LearnManifestPackages(const DevserverConfig& config) {
  const json manifests = config.document.value("client_update", json::object());
  // Iterating a JSON object yields its values, so every manifest is visited whatever its channel
  // key.
  for (const json& manifest : manifests) {
    if (!manifest.is_object()) continue;
    const json components = manifest.value("components", json::array());
    if (!components.is_array()) continue;
    for (const json& component : components) {
      if (!component.is_object() || !component.contains("file") || !component["file"].is_string()) continue;
      // Entries that give both size and md5 are skipped. For the others the result is dropped: the
      // call is made only so the facts are read before the first query.
      if (component.contains("size") && component.contains("md5")) continue;
      PackageFacts(config, component["file"].get<std::string>());
    }
  }
}

void AddAppDetailRoute(RouteTable& routes, const DevserverConfig& config) {
  routes.Post("/v3/vezk_get_app_detail", SigningFamily::kVezk,
              [&config](const httplib::Request& request, httplib::Response& response, RequestRecord&) {
                std::optional<json> body = CheckedBody(request, response, CheckAppDetailRequest);
                if (!body) return;
                const std::string pkg_name = (*body)["pkg_name"].get<std::string>();
                const json details = config.document.value("app_details", json::object());
                json apps = json::object();
                // An unknown package still answers code 0, with an empty apps object.
                if (auto found = details.find(pkg_name); found != details.end()) apps[pkg_name] = *found;
                AnswerJson(response, {{"code", 0}, {"data", {{"apps", std::move(apps)}}}});
              });
}

void AddRecallRoute(RouteTable& routes, const DevserverConfig& config) {
  routes.Post("/v3/vezk_recall", SigningFamily::kVezk,
              [&config](const httplib::Request& request, httplib::Response& response, RequestRecord&) {
                std::optional<json> body = CheckedBody(request, response, CheckRecallRequest);
                if (!body) return;
                const json answers = config.document.value("recall", json::object());
                json queue = json::array();
                // The answer is keyed by reqHead.cmd. Unlike the other two routes, it carries no
                // "code" member.
                if (auto found = answers.find((*body)["reqHead"]["cmd"].get<std::string>()); found != answers.end()) {
                  json item = json::object();
                  item["fieldS"] = *found;
                  json entry = json::object();
                  entry["items"] = json::array({item});
                  queue.push_back(std::move(entry));
                }
                AnswerJson(response, {{"queue", std::move(queue)}});
              });
}

}  // namespace devserver
