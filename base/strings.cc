/*
 * Stateless text helpers. CompareVersion builds on SplitString and ToUInt64, the four ReplaceAll
 * overloads share one template, and both GUID functions format through GuidString.
 */
#include "base/strings.h"

#include <fmt/format.h>

#include "platform/shell/guid.h"

namespace base {

using platform::WString;
using platform::WStringView;

std::vector<WString> SplitString(WStringView text, WStringView delimiter) {
  std::vector<WString> parts;
  // Only a wholly empty text gives no parts; "a." still gives "a" and "".
  if (text.empty()) return parts;
  size_t pos = 0;
  while (true) {
    size_t found = text.find(delimiter, pos);
    if (found == WStringView::npos) {
      parts.emplace_back(text.substr(pos));
      return parts;
    }
    parts.emplace_back(text.substr(pos, found - pos));
    pos = found + delimiter.size();
  }
}

std::optional<uint64_t> ToUInt64(WStringView text) {
  size_t i = 0;
  // White space here is the space character plus the control characters tab through carriage
  // return.
  auto is_space = [](char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); };
  while (i < text.size() && is_space(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
    negative = text[i] == u'-';
    ++i;
  }
  size_t first_digit = i;
  uint64_t value = 0;
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    uint64_t digit = text[i] - u'0';
    // Overflow is checked before multiplying. With value 1844674407370955161, the digit 5 still
    // fits as UINT64_MAX, while the digit 6 exceeds (UINT64_MAX - 6) / 10 and gives nothing.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  if (i == first_digit) return std::nullopt;
  // Negation wraps modulo 2^64; for example, "-1" gives 18446744073709551615.
  return negative ? 0 - value : value;
}

int CompareVersion(WStringView first, WStringView second) {
  std::vector<WString> a = SplitString(first, u".");
  std::vector<WString> b = SplitString(second, u".");
  // Only the shared parts are compared, so "1.2" and "1.2.5" compare equal.
  size_t common = std::min(a.size(), b.size());
  for (size_t i = 0; i < common; ++i) {
    // Parts compare as numbers, not text: "1.10" against "1.9" compares 10 with 9 and gives 1.
    std::optional<uint64_t> x = ToUInt64(a[i]);
    std::optional<uint64_t> y = ToUInt64(b[i]);
    // Nothing ranks below every number, which is how optional orders.
    if (x != y) return x > y ? 1 : -1;
  }
  return 0;
}

namespace {

template <typename Text, typename View>
Text ReplaceEvery(View source, View pattern, View replacement) {
  Text out(source);
  // An empty pattern would match at every position, so the source is returned unchanged.
  if (pattern.empty()) return out;
  size_t pos = 0;
  while ((pos = out.find(pattern, pos)) != Text::npos) {
    out.replace(pos, pattern.size(), replacement);
    // The search resumes after the inserted text. Replacing "a" with "aa" in "aa" therefore gives
    // "aaaa" and terminates.
    pos += replacement.size();
  }
  return out;
}

}  // namespace

std::string ReplaceAll(std::string_view source, std::string_view pattern, std::string_view replacement) {
  return ReplaceEvery<std::string>(source, pattern, replacement);
}

WString ReplaceAll(WStringView source, WStringView pattern, WStringView replacement) {
  return ReplaceEvery<WString>(source, pattern, replacement);
}

std::string ReplaceAll(std::string_view source, const char* pattern, const char* replacement) {
  // Null pointers are treated as empty strings, so a null pattern replaces nothing.
  return ReplaceAll(source, std::string_view(pattern ? pattern : ""),
                    std::string_view(replacement ? replacement : ""));
}

WString ReplaceAll(WStringView source, const char16_t* pattern, const char16_t* replacement) {
  return ReplaceAll(source, WStringView(pattern ? pattern : u""), WStringView(replacement ? replacement : u""));
}

std::string UrlEncode(std::string_view text) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  // At most 3 output bytes are needed per input byte, so this reserve prevents any reallocation.
  out.reserve(text.size() * 3);
  for (unsigned char c : text) {
    bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      // The high nibble comes first, then the low nibble; a space (0x20) becomes "%20".
      out.push_back(kDigits[c >> 4]);
      out.push_back(kDigits[c & 0x0F]);
    }
  }
  return out;
}

namespace {

std::string GuidString(const platform::Guid& g) {
  // The fourth group is the first two bytes of data4 and the last group is its remaining six, each
  // written as two upper-case hex digits.
  return fmt::format("{:08X}-{:04X}-{:04X}-{:02X}{:02X}-{:02X}{:02X}{:02X}{:02X}{:02X}{:02X}", g.data1, g.data2,
                     g.data3, g.data4[0], g.data4[1], g.data4[2], g.data4[3], g.data4[4], g.data4[5], g.data4[6],
                     g.data4[7]);
}

}  // namespace

std::string CreateGuidString() {
  // A GUID that cannot be made is all zeros, which is the text the caller gets.
  const platform::Result<platform::Guid> made = platform::CreateGuid();
  return GuidString(made.ok() ? *made : platform::Guid{});
}

bool TryCreateGuidString(std::string* text) {
  return platform::CreateGuid().Transform(GuidString).Into(text).ok();
}

}  // namespace base
