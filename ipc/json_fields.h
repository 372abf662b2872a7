// Reading members of peers' JSON by kind (platform/core/json_value.h), where a value of the wrong
// kind or a missing member is an error.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace ipc {

class JsonFieldError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The member `key` of the object `j`; missing -> JsonFieldError.
const nlohmann::json& Member(const nlohmann::json& j, const char* key);

// An integer within the signed 32-bit range.
int32_t ToInt32(const nlohmann::json& value, const char* key);
// A non-negative integer within 64 bits.
uint64_t ToUint64(const nlohmann::json& value, const char* key);
bool ToBool(const nlohmann::json& value, const char* key);
std::string ToText(const nlohmann::json& value, const char* key);

}  // namespace ipc
