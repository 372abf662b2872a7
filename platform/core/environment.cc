/*
 * Thin wrappers over setenv and getenv. setenv always overwrites an existing value, and the value
 * read is copied into a string.
 */
#include "platform/core/environment.h"

#include <cstdlib>

namespace platform {

bool PutEnvironmentValue(const std::string& name, const std::string& value) {
  return ::setenv(name.c_str(), value.c_str(), /*overwrite=*/1) == 0;
}

std::optional<std::string> EnvironmentValue(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace platform
