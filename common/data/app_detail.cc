/*
 * Reads and writes AppDetail as JSON. Five members are read with at() and must be present; the
 * three optional texts are read only when their key exists. The writer leaves unset optionals out,
 * so a written detail reads back equal.
 */
#include "common/data/app_detail.h"

#include <nlohmann/json.hpp>

#include "common/data/json_text.h"

namespace data {
namespace {

using json = nlohmann::json;

std::string ReadText(const json& object, const char* key) { return object.at(key).get<std::string>(); }

void ReadOptionalText(const json& object, const char* key, std::optional<std::string>& field) {
  // A key present with a null value counts as present, and get<std::string> then throws.
  if (object.contains(key)) field = ReadText(object, key);
}

void WriteOptionalText(json& object, const char* key, const std::optional<std::string>& field) {
  if (field) object[key] = *field;
}

}  // namespace

void from_json(const json& value, AppDetail& detail) {
  detail.pkg_name = ReadText(value, "pkg_name");
  detail.app_name = ReadText(value, "app_name");
  detail.icon = ReadText(value, "icon");
  detail.downloader_icon = ReadText(value, "downloader_icon");
  detail.game_type = ReadNumber<int32_t>(value.at("game_type"));
  ReadOptionalText(value, "developer", detail.developer);
  ReadOptionalText(value, "size", detail.size);
  ReadOptionalText(value, "editor_intro", detail.editor_intro);
}

void to_json(json& value, const AppDetail& detail) {
  // Assigning a fresh object drops whatever the caller's value held before.
  value = json{{"pkg_name", detail.pkg_name},
               {"app_name", detail.app_name},
               {"icon", detail.icon},
               {"downloader_icon", detail.downloader_icon},
               {"game_type", detail.game_type}};
  WriteOptionalText(value, "developer", detail.developer);
  WriteOptionalText(value, "size", detail.size);
  WriteOptionalText(value, "editor_intro", detail.editor_intro);
}

}  // namespace data
