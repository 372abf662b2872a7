// The install-source query of the app-store access service.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tool {

// The install-configuration JSON text that the service keeps for this source id (the executable's
// stem); empty when there is none or the request fails. Never throws.
std::string RequestInstallSource(const std::string& source_id);

// The answer's "source" text; none when the answer is not an object with a string "source".
std::optional<std::string> InstallSourceOfAnswer(std::string_view answer);

}  // namespace tool
