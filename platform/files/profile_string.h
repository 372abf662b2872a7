// Reading INI files the way GetPrivateProfileStringA and GetPrivateProfileIntA do: section and key
// names without regard to case, the first matching key wins, values trimmed and unquoted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/core/wide_text.h"

namespace platform {

// The value of `key` in `section` of the file at the Windows path, cut to `size` - 1 bytes; the
// default when the file, the section or the key is missing.
std::string GetPrivateProfileString(std::string_view section, std::string_view key, std::string_view default_value,
                                    size_t size, WStringView path);

// The value's leading decimal number; the default when the key is missing, 0 when the value does
// not start with a number.
uint32_t GetPrivateProfileInt(std::string_view section, std::string_view key, int32_t default_value, WStringView path);

}  // namespace platform
