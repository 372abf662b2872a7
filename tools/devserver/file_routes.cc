#include "tools/devserver/file_routes.h"

#include <fstream>
#include <regex>
#include <sstream>

#include "tools/devserver/digests.h"

namespace devserver {
namespace {

void AnswerNotFound(httplib::Response& response) {
  response.status = 404;
  response.set_content("<html><head><title>404 Not Found</title></head><body><h1>Not Found</h1></body></html>",
                       "text/html");
}

bool IsFileName(const std::string& name) {
  return name != "." && name != ".." && std::regex_match(name, std::regex("[A-Za-z0-9._-]+"));
}

}  // namespace

std::optional<std::string> ReadPackageFile(const DevserverConfig& config, const std::string& name) {
  std::ifstream in;
  if (!config.packages.empty() && IsFileName(name)) in.open(config.packages / name, std::ios::binary);
  if (!in.is_open()) return std::nullopt;
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

void AddFileRoutes(RouteTable& routes, const DevserverConfig& config, DiagnosisUploads& uploads) {
  routes.Get("/files/([^/]+)", [&config](const httplib::Request& request, httplib::Response& response, RequestRecord&) {
    std::optional<std::string> content = ReadPackageFile(config, request.matches[1]);
    if (!content) {
      AnswerNotFound(response);
      return;
    }
    response.set_content(std::move(*content), "application/octet-stream");
  });

  routes.Post("/upload/callback_log", SigningFamily::kUnsigned,
              [&uploads](const httplib::Request& request, httplib::Response& response, RequestRecord& record) {
                if (!request.is_multipart_form_data()) {
                  AnswerCode(response, 400, 400, "not a multipart form");
                  return;
                }
                for (const auto& [name, part] : request.files) {
                  record.parts.push_back({{"name", part.name},
                                          {"filename", part.filename},
                                          {"content_type", part.content_type},
                                          {"size", part.content.size()},
                                          {"sha256", Sha256Hex(part.content)},
                                          {"content", part.filename.empty() ? part.content : std::string()}});
                }
                if (!request.has_file("file")) {
                  AnswerCode(response, 400, 400, "no file part");
                  return;
                }
                std::string error;
                if (!uploads.Store(request.get_param_value("remote_path"), request.get_file_value("file").content,
                                   record.listener, &error)) {
                  AnswerCode(response, 400, 400, error);
                  return;
                }
                AnswerCode(response, 200, 0, "ok");
              });
}

void AddNotFoundRoutes(RouteTable& routes) {
  const auto not_found = [](const httplib::Request&, httplib::Response& response, RequestRecord&) {
    AnswerNotFound(response);
  };
  routes.Get(".*", not_found);
  routes.Post(".*", SigningFamily::kUnsigned, not_found);
}

}  // namespace devserver
