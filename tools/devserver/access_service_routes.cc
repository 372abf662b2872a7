/*
 * Serves two POST routes from a configuration's JSON document. The install-source route reads a
 * JSON body, looks its "source_id" up in the configuration's "install_sources" object and answers
 * the entry as text. The vezk route answers 404 to every path it matches.
 */
#include "tools/devserver/access_service_routes.h"

#include <nlohmann/json.hpp>

namespace devserver {

void AddInstallSourceRoute(RouteTable& routes, const DevserverConfig& config) {
  routes.Post("/v3/pczqv_get_install_source", SigningFamily::kPcZqv,
              [&config](const httplib::Request& request, httplib::Response& response, RequestRecord&) {
                // With exceptions off, a malformed body parses to a discarded value, which is not
                // an object, so it gets the 400 answer below.
                const nlohmann::json body = nlohmann::json::parse(request.body, nullptr, /*allow_exceptions=*/false);
                if (!body.is_object() || !body.contains("source_id") || !body["source_id"].is_string()) {
                  AnswerCode(response, 200, 400, "bad request");
                  return;
                }
                // A configuration without "install_sources" acts as an empty object, so every id
                // gets the 404 answer.
                const nlohmann::json sources = config.document.value("install_sources", nlohmann::json::object());
                auto found = sources.find(body["source_id"].get<std::string>());
                if (found == sources.end()) {
                  AnswerCode(response, 200, 404, "unknown source");
                  return;
                }
                // A non-text entry is answered as its JSON text; for example, {"a":1} becomes the
                // source string {"a":1}.
                const std::string source = found->is_string() ? found->get<std::string>() : found->dump();
                response.set_content(nlohmann::json{{"code", 0}, {"source", source}}.dump(), "application/json");
              });
}

void AddUnknownVezkServiceRoute(RouteTable& routes) {
  // The pattern matches every path beginning /v3/vezk_, whatever follows.
  routes.Post("/v3/vezk_.*", SigningFamily::kVezk,
              [](const httplib::Request&, httplib::Response& response, RequestRecord&) {
                AnswerCode(response, 404, 404, "no such service");
              });
}

}  // namespace devserver
