// The product's client settings that the installer reads or writes: their built-in defaults, the
// app store's auto-start switch and the pre-download switch.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

#include "platform/core/wide_text.h"

namespace common {

// Defaults of the client's settings; a lookup of a missing key throws std::out_of_range.
const std::unordered_map<std::string, int64_t>& DefaultClientSettings();
const std::unordered_map<platform::WString, platform::WString>& DefaultClientTextSettings();
const std::unordered_map<std::string, int64_t>& DefaultAutoStartSwitches();

// "AppStoreAutoStartSwitch" of the machine's settings key; its default when absent or not a
// REG_QWORD.
int32_t GetAppStoreAutoStartSwitch();
// Marks the machine user ("bugfix.switch.autostart.mark") once, then writes the switch: 1 when the
// state is 1, else 0. False when the switch was not written.
bool SetAppStoreAutoStartSwitch(int32_t state);
// "PreDownloadSwitch" of the current user's settings key; its default when absent.
int32_t GetPreDownloadSwitch();

}  // namespace common
