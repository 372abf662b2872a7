#include "ipc/json_fields.h"

#include <limits>

namespace ipc {
namespace {

[[noreturn]] void WrongKind(const char* key, const nlohmann::json& value) {
  throw JsonFieldError(std::string("\"") + key + "\" holds " + value.type_name());
}

}  // namespace

const nlohmann::json& Member(const nlohmann::json& j, const char* key) {
  if (!j.is_object()) throw JsonFieldError(std::string("not an object where \"") + key + "\" was expected");
  auto it = j.find(key);
  if (it == j.end()) throw JsonFieldError(std::string("\"") + key + "\" is missing");
  return *it;
}

int32_t ToInt32(const nlohmann::json& value, const char* key) {
  if (value.is_number_unsigned()) {
    uint64_t v = value.get<uint64_t>();
    if (v <= static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) return static_cast<int32_t>(v);
  } else if (value.is_number_integer()) {
    int64_t v = value.get<int64_t>();
    if (v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max()) {
      return static_cast<int32_t>(v);
    }
  }
  WrongKind(key, value);
}

uint64_t ToUint64(const nlohmann::json& value, const char* key) {
  if (value.is_number_unsigned()) return value.get<uint64_t>();
  if (value.is_number_integer() && value.get<int64_t>() >= 0) return static_cast<uint64_t>(value.get<int64_t>());
  WrongKind(key, value);
}

bool ToBool(const nlohmann::json& value, const char* key) {
  if (!value.is_boolean()) WrongKind(key, value);
  return value.get<bool>();
}

std::string ToText(const nlohmann::json& value, const char* key) {
  if (!value.is_string()) WrongKind(key, value);
  return value.get<std::string>();
}

}  // namespace ipc
