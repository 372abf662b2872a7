// Reading a JSON value by kind. A JSON library converts between number kinds silently; here a value
// of the wrong kind, or a number out of the wanted range, is no value. On top of that, the readers
// of described values (a hand-written machine.json must not stop the machine) give the caller's
// fallback, never an exception.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace platform {

// The member `key` of `object`; null when `object` is not an object or lacks the key.
const nlohmann::json* JsonMember(const nlohmann::json& object, const char* key);

// The value as the kind asked for, or none.
std::optional<int32_t> JsonAsInt32(const nlohmann::json& value);
std::optional<uint64_t> JsonAsUint64(const nlohmann::json& value);  // a non-negative integer
std::optional<bool> JsonAsBool(const nlohmann::json& value);
std::optional<std::string> JsonAsText(const nlohmann::json& value);

// The member `key` of `object` as the kind asked for, else `fallback`.
std::string JsonText(const nlohmann::json& object, const char* key, const std::string& fallback);
uint32_t JsonUint(const nlohmann::json& object, const char* key, uint32_t fallback);
int32_t JsonInt(const nlohmann::json& object, const char* key, int32_t fallback);
bool JsonBool(const nlohmann::json& object, const char* key, bool fallback);

}  // namespace platform
