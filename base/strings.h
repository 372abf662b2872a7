// Text helpers that decisions lean on: splitting, numbers, dotted versions, replacing, URL encoding,
// the URL protocol keys and GUID text. None of them logs or keeps state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/wide_text.h"

namespace base {

// Every piece between delimiters, empty pieces included; an empty text gives no pieces.
std::vector<platform::WString> SplitString(platform::WStringView text, platform::WStringView delimiter);

// Base 10 as the C library's unsigned long-long conversion reads it: leading white space, one sign
// ("-" negates modulo 2^64), the longest digit run, the rest ignored. Nothing for no digits or overflow.
std::optional<uint64_t> ToUInt64(platform::WStringView text);

// 1 when first is newer, -1 when older, 0 when equal. Parts compare as numbers; a part without a
// number ranks below every number. Only the parts both texts have are compared, so a longer text
// equals its own prefix, whichever side it is on.
int CompareVersion(platform::WStringView first, platform::WStringView second);

// Every occurrence, left to right; inserted text is never searched again. An empty pattern replaces
// nothing.
std::string ReplaceAll(std::string_view source, std::string_view pattern, std::string_view replacement);
platform::WString ReplaceAll(platform::WStringView source, platform::WStringView pattern,
                             platform::WStringView replacement);
std::string ReplaceAll(std::string_view source, const char* pattern, const char* replacement);
platform::WString ReplaceAll(platform::WStringView source, const char16_t* pattern, const char16_t* replacement);

// Unreserved characters (letters, digits, "-._~") kept; every other byte as "%XX", upper case.
std::string UrlEncode(std::string_view text);

// The scheme's six entries under HKEY_CLASSES_ROOT, so that opening "scheme:..." runs the program
// with the URL. Every entry is attempted; true only when all six were written.
bool RegisterUrlProtocol(platform::WStringView scheme, platform::WStringView description,
                         platform::WStringView program_path);

// "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX" in upper case; all zeros when no GUID could be made.
std::string CreateGuidString();
// The same text of a fresh GUID; false (text untouched) when none could be made.
bool TryCreateGuidString(std::string* text);

}  // namespace base
