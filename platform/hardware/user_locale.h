// The user's default locale, as machine.json "locale" describes it ("zh-CN").
#pragma once

#include <optional>

#include "platform/core/wide_text.h"

namespace platform {

// LOCALE_SISO639LANGNAME: "zh"; none when the locale names no language.
std::optional<WString> UserLocaleLanguage();
// LOCALE_SISO3166CTRYNAME: "CN"; none when the locale names no country.
std::optional<WString> UserLocaleCountry();

}  // namespace platform
