/*
 * Implements the shared JSON readers and the compact writer on top of the library.
 */
#include "common/data/json_text.h"

#include <nlohmann/json.hpp>

namespace data {

std::string ToCompactText(const nlohmann::json& value) {
  // An indent of -1 means no whitespace, and false leaves non-ASCII text unescaped.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

float ReadFloat(const nlohmann::json& value) {
  if (value.is_boolean()) return value.get<bool>() ? 1.0f : 0.0f;
  return ReadNumber<float>(value);
}

std::string ReadText(const nlohmann::json& value) { return value.get<std::string>(); }

}  // namespace data
