// The product's entry in the system's list of installed programs.
#pragma once

#include "platform/core/wide_text.h"

namespace common {

// HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\<entry name>: DisplayIcon,
// DisplayName, DisplayVersion, Publisher and UninstallString, each attempted. True when all five
// were written.
bool WriteUninstallRegistry(platform::WStringView entry_name, platform::WStringView uninstall_command,
                            platform::WStringView icon_path, platform::WStringView display_name,
                            platform::WStringView version, platform::WStringView publisher);

}  // namespace common
