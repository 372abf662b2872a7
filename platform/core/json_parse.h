// The one way JSON text from outside the process is read: IPC packets, the machine's files, resources
// and service answers. Deep nesting is refused before a value is built, since copying, printing and
// comparing a value recurse once per level.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace platform {

// Far above what any document of the system nests (under 10 levels).
constexpr size_t kJsonDepthLimit = 256;

enum class JsonParseError { kNone, kSyntax, kTooDeep };

template <typename Json>
struct ParsedJson {
  Json value;  // discarded when error is set
  JsonParseError error = JsonParseError::kNone;
  std::string message;  // why the text was refused: the parser's own message, or the depth limit
  bool ok() const { return error == JsonParseError::kNone; }
};

// The deepest nesting of arrays and objects in the text (strings skipped), counted without
// parsing; an unbalanced text still gives the depth it reaches.
size_t JsonNestingDepth(std::string_view text);

template <typename Json = nlohmann::json>
ParsedJson<Json> ParseJsonText(std::string_view text) {
  ParsedJson<Json> parsed;
  if (JsonNestingDepth(text) > kJsonDepthLimit) {
    parsed.value = Json(Json::value_t::discarded);
    parsed.error = JsonParseError::kTooDeep;
    parsed.message = "nesting deeper than " + std::to_string(kJsonDepthLimit) + " levels";
    return parsed;
  }
  try {
    parsed.value = Json::parse(text);
  } catch (const typename Json::exception& e) {
    parsed.value = Json(Json::value_t::discarded);
    parsed.error = JsonParseError::kSyntax;
    parsed.message = e.what();
  }
  return parsed;
}

}  // namespace platform
