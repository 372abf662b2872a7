#include "platform/core/json_value.h"

#include <limits>

namespace platform {
namespace {

const nlohmann::json* Find(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

}  // namespace

std::string JsonText(const nlohmann::json& object, const char* key, const std::string& fallback) {
  const nlohmann::json* value = Find(object, key);
  return value && value->is_string() ? value->get<std::string>() : fallback;
}

uint32_t JsonUint(const nlohmann::json& object, const char* key, uint32_t fallback) {
  const nlohmann::json* value = Find(object, key);
  if (!value || !value->is_number_unsigned() || value->get<uint64_t>() > std::numeric_limits<uint32_t>::max()) {
    return fallback;
  }
  return value->get<uint32_t>();
}

int32_t JsonInt(const nlohmann::json& object, const char* key, int32_t fallback) {
  const nlohmann::json* value = Find(object, key);
  if (!value || !value->is_number_integer()) return fallback;
  int64_t number = value->get<int64_t>();
  if (number < std::numeric_limits<int32_t>::min() || number > std::numeric_limits<int32_t>::max()) return fallback;
  return static_cast<int32_t>(number);
}

bool JsonBool(const nlohmann::json& object, const char* key, bool fallback) {
  const nlohmann::json* value = Find(object, key);
  return value && value->is_boolean() ? value->get<bool>() : fallback;
}

}  // namespace platform
