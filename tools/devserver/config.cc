/*
 * Reads the configuration file into DevserverConfig, checking only signing_key,
 * timestamp_tolerance_s and the object-valued service members; the whole parsed object is kept in
 * `document` for the service routes to read.
 */
#include "tools/devserver/config.h"

#include <fstream>
#include <regex>
#include <sstream>
#include <nlohmann/json.hpp>

namespace devserver {

std::optional<DevserverConfig> LoadConfig(const std::filesystem::path& file, std::string* error) {
  DevserverConfig config;
  // No path means the defaults, with `error` left untouched.
  if (file.empty()) return config;
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    *error = "cannot read " + file.string();
    return std::nullopt;
  }
  std::stringstream text;
  text << in.rdbuf();
  // Parsing without exceptions turns malformed text into a discarded value, which fails the object
  // check below.
  config.document = nlohmann::json::parse(text.str(), nullptr, /*allow_exceptions=*/false);
  if (!config.document.is_object()) {
    *error = file.string() + " is not a JSON object";
    return std::nullopt;
  }
  if (auto key = config.document.find("signing_key"); key != config.document.end()) {
    if (!key->is_string() || !std::regex_match(key->get<std::string>(), std::regex("[0-9a-f]{32}"))) {
      *error = "signing_key must be 32 lower-case hex digits";
      return std::nullopt;
    }
    config.signing_key = key->get<std::string>();
  }
  if (auto tolerance = config.document.find("timestamp_tolerance_s"); tolerance != config.document.end()) {
    // Negative and fractional numbers fail this check; 300 becomes 300'000 ms.
    if (!tolerance->is_number_unsigned()) {
      *error = "timestamp_tolerance_s must be a number of seconds";
      return std::nullopt;
    }
    config.timestamp_tolerance_ms = tolerance->get<long long>() * 1000;
  }
  // An absent member is accepted; a present one must be an object.
  for (const char* member : {"install_sources", "client_update", "app_details", "recall", "package_trees"}) {
    if (auto found = config.document.find(member); found != config.document.end() && !found->is_object()) {
      *error = std::string(member) + " must be an object";
      return std::nullopt;
    }
  }
  return config;
}

}  // namespace devserver
