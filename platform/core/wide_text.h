// Wide text is UTF-16 in std::u16string, counted in code units as Windows counts them.
#pragma once

#include <string>
#include <string_view>

namespace platform {

using WString = std::u16string;
using WStringView = std::u16string_view;

constexpr unsigned kCodePageUtf8 = 65001;

// Ill-formed input never fails: each bad sequence becomes U+FFFD, as the system converters do.
WString Utf8ToUtf16(std::string_view text);
std::string Utf16ToUtf8(WStringView text);

// Any code page by number (936 is GBK). Characters the code page lacks become '?'.
WString CodePageToUtf16(unsigned code_page, std::string_view text);
std::string Utf16ToCodePage(unsigned code_page, WStringView text);

// The machine's ANSI code page (machine.json "ansi_code_page", default 936).
unsigned AnsiCodePage();

// Shorthand for literals and narrow ASCII/UTF-8 in tests and call sites.
inline WString W(std::string_view utf8) { return Utf8ToUtf16(utf8); }

// ASCII-only case folding, which is what Windows name comparison needs for the product's names.
char16_t FoldCase(char16_t c);
bool EqualsNoCase(WStringView a, WStringView b);
WString ToLowerAscii(WStringView text);
// The same for narrow text: only A-Z and a-z change.
bool EqualsNoCase(std::string_view a, std::string_view b);
std::string ToLowerAscii(std::string_view text);
std::string ToUpperAscii(std::string_view text);

}  // namespace platform
