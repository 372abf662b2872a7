// The product's registry conventions: numbers are REG_QWORD, text is REG_SZ, reads fall back to the
// caller's default, writes create the key. Nothing here logs or throws.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/registry/registry.h"
#include "platform/core/wide_text.h"

using platform::WString;
using platform::WStringView;

namespace reg {

using Hive = platform::Hive;

WString GetString(Hive hive, WStringView key, WStringView name, WStringView fallback);
uint64_t GetQword(Hive hive, WStringView key, WStringView name, uint64_t fallback);
bool SetString(Hive hive, WStringView key, WStringView name, WStringView text);
bool SetQword(Hive hive, WStringView key, WStringView name, uint64_t value);
bool HklmQwordExists(WStringView key, WStringView name);
bool DeleteValue(WStringView key, const std::vector<WString>& names);  // HKCU
bool DeleteValue(Hive hive, WStringView key, const std::vector<WString>& names);
bool DeleteKeyTree(Hive hive, WStringView key);

}  // namespace reg

bool IsProcessElevated();
bool IsWindows7();
