// INI files the way the profile functions (GetPrivateProfileStringA/W, GetPrivateProfileIntA,
// WritePrivateProfileStringW) see them: section and key names without regard to case, the first
// matching section and key win, values trimmed and unquoted. Files hold UTF-8 text; lines may end in
// CR LF or LF.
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

// The same in wide text: the value is cut to `size` - 1 UTF-16 code units.
WString GetPrivateProfileStringW(WStringView section, WStringView key, WStringView default_value, size_t size,
                                 WStringView path);

// The value's leading decimal number; the default when the key is missing, 0 when the value does
// not start with a number.
uint32_t GetPrivateProfileInt(std::string_view section, std::string_view key, int32_t default_value, WStringView path);

// Sets `key` in `section` to `value`: an existing key's line is replaced where it stands, a new key
// goes after the last line of its section, a new section at the end of the file; every other line
// stays as it was. The file is created when missing (its folder must exist) and replaced whole, so
// a reader never sees half of it. 0, or the Windows error (3 when the folder is missing).
uint32_t WritePrivateProfileString(WStringView section, WStringView key, WStringView value, WStringView path);

}  // namespace platform
