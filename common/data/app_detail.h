// One app as the app-detail service describes it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace data {

struct AppDetail {
  std::string pkg_name;
  std::string app_name;
  std::string icon;             // URL
  std::string downloader_icon;  // URL
  int32_t game_type = 0;
  std::optional<std::string> developer;
  std::optional<std::string> size;  // as the service words it ("1.2 GB")
  std::optional<std::string> editor_intro;

  bool operator==(const AppDetail&) const = default;
};

// The five first members are required (texts must be strings, game_type any number, a floating one
// cut toward zero); the three optional ones are read when present and must then be strings. A
// missing or mistyped member throws the library's error.
void from_json(const nlohmann::json& value, AppDetail& detail);
// Every required member; an optional one only when set.
void to_json(nlohmann::json& value, const AppDetail& detail);

}  // namespace data
