/*
 * Reads members of parsed JSON by kind: each reader passes the value to a platform conversion that
 * returns an optional, and an empty result becomes a JsonFieldError naming the key and the JSON
 * type found, so callers get one exception type for both missing members and wrong kinds.
 */
#include "ipc/json_fields.h"

#include <optional>

#include <nlohmann/json.hpp>

#include "platform/core/json_value.h"

namespace ipc {
namespace {

// An empty `read` means the value had the wrong kind; a string under "count" gives the message
// "count" holds string.
template <typename T>
T OrWrongKind(std::optional<T> read, const char* key, const nlohmann::json& value) {
  if (!read) throw JsonFieldError(std::string("\"") + key + "\" holds " + value.type_name());
  return std::move(*read);
}

}  // namespace

const nlohmann::json& Member(const nlohmann::json& j, const char* key) {
  // Checked first, so a non-object gets its own message rather than "missing".
  if (!j.is_object()) throw JsonFieldError(std::string("not an object where \"") + key + "\" was expected");
  const nlohmann::json* member = platform::JsonMember(j, key);
  if (!member) throw JsonFieldError(std::string("\"") + key + "\" is missing");
  return *member;
}

int32_t ToInt32(const nlohmann::json& value, const char* key) {
  return OrWrongKind(platform::JsonAsInt32(value), key, value);
}

uint64_t ToUint64(const nlohmann::json& value, const char* key) {
  return OrWrongKind(platform::JsonAsUint64(value), key, value);
}

bool ToBool(const nlohmann::json& value, const char* key) { return OrWrongKind(platform::JsonAsBool(value), key, value); }

std::string ToText(const nlohmann::json& value, const char* key) {
  return OrWrongKind(platform::JsonAsText(value), key, value);
}

}  // namespace ipc
