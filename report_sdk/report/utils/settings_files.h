// The client's two settings files, named after the application key: its own, which keeps the
// per-executable report counter, and the one whose sequence time another program writes.
#pragma once

#include <string_view>

#include "platform/core/wide_text.h"

namespace utils {

// <application data>\Quillon\SignetConfig\<key>.ini, its folder created. Empty for an empty key or
// when the machine has no application-data folder.
platform::WString SignetIniPath(std::string_view app_key);
// <application data>\Quillon\NvConfig\<key>.ini, the same way.
platform::WString NvIniPath(std::string_view app_key);

}  // namespace utils
