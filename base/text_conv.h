// Moving between wide (UTF-16) and narrow text, hex text, and the running executable's name.
#pragma once

#include <cstddef>
#include <string>

#include "platform/core/wide_text.h"

namespace base {

platform::WString Utf8ToWide(std::string_view text);
std::string WideToUtf8(platform::WStringView text);
std::string WideToAnsi(platform::WStringView text);
std::string HexEncode(const void* bytes, size_t length);
platform::WString GetExePath();
platform::WString GetExeFileName();

}  // namespace base
