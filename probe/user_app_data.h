// The user's roaming application-data folder (SHGetFolderPath CSIDL_APPDATA with the create flag).
#pragma once

#include <optional>

#include "platform/wide_text.h"

namespace base::vezk_guid {

// Its Windows path, created when missing; none when it cannot be had.
std::optional<platform::WString> UserAppDataFolder();

}  // namespace base::vezk_guid
