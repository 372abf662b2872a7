#include "platform/core/environment.h"

#include <cstdlib>

namespace platform {

bool PutEnvironmentValue(const std::string& name, const std::string& value) {
  return ::setenv(name.c_str(), value.c_str(), /*overwrite=*/1) == 0;
}

}  // namespace platform
