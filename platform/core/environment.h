// The process's environment variables, as the C runtime's put-environment call sets them.
#pragma once

#include <optional>
#include <string>

namespace platform {

// Sets `name` to `value` in this process's environment; an empty value leaves the variable empty.
// False when the environment refuses the name.
bool PutEnvironmentValue(const std::string& name, const std::string& value);
// The variable's value; none when it is not set.
std::optional<std::string> EnvironmentValue(const std::string& name);

}  // namespace platform
