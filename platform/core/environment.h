// The process's environment variables, as the C runtime's put-environment call sets them.
#pragma once

#include <string>

namespace platform {

// Sets `name` to `value` in this process's environment; an empty value leaves the variable empty.
// False when the environment refuses the name.
bool PutEnvironmentValue(const std::string& name, const std::string& value);

}  // namespace platform
