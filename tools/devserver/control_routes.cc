/*
 * Installs the control listener's statistics and command routes, which read and change the shared
 * ServerContext.
 */
#include "tools/devserver/control_routes.h"

#include <nlohmann/json.hpp>

namespace devserver {
namespace {

void AnswerError(httplib::Response& response, const std::string& error) {
  response.status = 400;
  response.set_content(nlohmann::json{{"error", error}}.dump(), "application/json");
}

}  // namespace

void InstallControlRoutes(httplib::Server& server, ServerContext& context) {
  server.Get("/__stats", [&context](const httplib::Request&, httplib::Response& response) {
    nlohmann::json stats = context.log.ToJson();
    stats["proxy"] = context.proxy.ToJson();
    // Dumping with "replace" turns invalid UTF-8 in recorded strings into replacement characters
    // instead of throwing.
    response.set_content(stats.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), "application/json");
  });
  server.Post("/__control", [&context](const httplib::Request& request, httplib::Response& response) {
    const nlohmann::json command = nlohmann::json::parse(request.body, nullptr, /*allow_exceptions=*/false);
    if (!command.is_object()) return AnswerError(response, "the command must be a JSON object");
    // The reset happens first, so faults in the same command are added to the cleared state.
    if (command.value("reset", false)) {
      context.faults.Clear();
      context.log.Clear();
      context.proxy.Clear();
    }
    if (auto fault = command.find("fault"); fault != command.end()) {
      std::string error;
      // A rejected fault answers 400, but a reset or fault already applied from the same command
      // stays applied.
      if (!context.faults.Add(*fault, &error)) return AnswerError(response, error);
    }
    if (auto fault = command.find("proxy_fault"); fault != command.end()) {
      std::string error;
      if (!context.proxy.AddFault(*fault, &error)) return AnswerError(response, error);
    }
    response.set_content(R"({"ok":true})", "application/json");
  });
}

}  // namespace devserver
