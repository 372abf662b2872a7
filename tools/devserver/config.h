// The stand-in's content: the configuration file (JSON) and the folder of package files.
//
//   {
//     "signing_key": "32 lower-case hex digits",       the key both signing families verify with
//     "timestamp_tolerance_s": 300,                    how far a request's timestamp may be off
//     "install_sources": {"TessaroInstaller": {...}}   source id -> install configuration (an
//                                                      object, or the text to answer as it stands)
//   }
//
// Every member is optional. The service queries read their own members ("client_update",
// "app_details", "recall"; see query_routes.h) from `document`.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace devserver {

struct DevserverConfig {
  std::string signing_key = "7d1e5b3a9c0f42e68b4d2a6c1e9f3b75";
  long long timestamp_tolerance_ms = 300'000;
  nlohmann::json document = nlohmann::json::object();
  std::filesystem::path packages;  // empty: no package files
};

// Reads the file (none: the defaults). Empty with `error` set when it is not a JSON object or a
// member has the wrong type.
std::optional<DevserverConfig> LoadConfig(const std::filesystem::path& file, std::string* error);

}  // namespace devserver
