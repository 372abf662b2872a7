// The product's registry conventions: numbers are REG_QWORD, text is REG_SZ, reads fall back to the
// caller's default, writes create the key. Nothing here logs or throws.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/registry/registry.h"
#include "platform/core/wide_text.h"

namespace base {

namespace reg {

using Hive = platform::Hive;

platform::WString GetString(Hive hive, platform::WStringView key, platform::WStringView name,
                            platform::WStringView fallback);
uint64_t GetQword(Hive hive, platform::WStringView key, platform::WStringView name, uint64_t fallback);
bool SetString(Hive hive, platform::WStringView key, platform::WStringView name, platform::WStringView text);
bool SetQword(Hive hive, platform::WStringView key, platform::WStringView name, uint64_t value);
bool HklmQwordExists(platform::WStringView key, platform::WStringView name);
bool DeleteValue(platform::WStringView key, const std::vector<platform::WString>& names);  // HKCU
bool DeleteValue(Hive hive, platform::WStringView key, const std::vector<platform::WString>& names);
bool DeleteKeyTree(Hive hive, platform::WStringView key);

}  // namespace reg

bool IsProcessElevated();
bool IsWindows7();

}  // namespace base
