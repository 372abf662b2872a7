/*
 * Reads members of parsed JSON by kind, refusing wrong kinds and out-of-range numbers instead of
 * converting them. The JsonAs readers turn one value into an optional. JsonText, JsonUint, JsonInt
 * and JsonBool look the key up with JsonMember, and give the caller's fallback when either step
 * yields nothing.
 */
#include "platform/core/json_value.h"

#include <limits>

#include <nlohmann/json.hpp>

namespace platform {

const nlohmann::json* JsonMember(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  // The pointer is into `object`, so it is usable only while that member still exists.
  return it == object.end() ? nullptr : &*it;
}

std::optional<int32_t> JsonAsInt32(const nlohmann::json& value) {
  // An unsigned value is compared as unsigned: read as signed, a huge one would wrap into range.
  if (value.is_number_unsigned()) {
    const uint64_t number = value.get<uint64_t>();
    // A number above the int32 range, such as 3000000000, gives none rather than wrapping to a
    // negative value.
    if (number <= static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) return static_cast<int32_t>(number);
  } else if (value.is_number_integer()) {
    const int64_t number = value.get<int64_t>();
    if (number >= std::numeric_limits<int32_t>::min() && number <= std::numeric_limits<int32_t>::max()) {
      return static_cast<int32_t>(number);
    }
  }
  return std::nullopt;
}

std::optional<uint64_t> JsonAsUint64(const nlohmann::json& value) {
  if (value.is_number_unsigned()) return value.get<uint64_t>();
  // A signed integer counts only when it is not negative, so -1 gives none; a floating-point
  // number, even 3.0, is no integer and also gives none.
  if (value.is_number_integer() && value.get<int64_t>() >= 0) return static_cast<uint64_t>(value.get<int64_t>());
  return std::nullopt;
}

std::optional<bool> JsonAsBool(const nlohmann::json& value) {
  if (!value.is_boolean()) return std::nullopt;
  return value.get<bool>();
}

std::optional<std::string> JsonAsText(const nlohmann::json& value) {
  if (!value.is_string()) return std::nullopt;
  return value.get<std::string>();
}

std::string JsonText(const nlohmann::json& object, const char* key, const std::string& fallback) {
  const nlohmann::json* value = JsonMember(object, key);
  std::optional<std::string> text = value ? JsonAsText(*value) : std::nullopt;
  return text ? std::move(*text) : fallback;
}

uint32_t JsonUint(const nlohmann::json& object, const char* key, uint32_t fallback) {
  const nlohmann::json* value = JsonMember(object, key);
  const std::optional<uint64_t> number = value ? JsonAsUint64(*value) : std::nullopt;
  // A number past the uint32 range, such as 4294967296, gives the fallback, as does a negative
  // number, a string such as "5", or a missing key.
  if (!number || *number > std::numeric_limits<uint32_t>::max()) return fallback;
  return static_cast<uint32_t>(*number);
}

int32_t JsonInt(const nlohmann::json& object, const char* key, int32_t fallback) {
  const nlohmann::json* value = JsonMember(object, key);
  return (value ? JsonAsInt32(*value) : std::nullopt).value_or(fallback);
}

bool JsonBool(const nlohmann::json& object, const char* key, bool fallback) {
  const nlohmann::json* value = JsonMember(object, key);
  return (value ? JsonAsBool(*value) : std::nullopt).value_or(fallback);
}

}  // namespace platform
