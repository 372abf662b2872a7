/*
 * Reads the charset and the content length out of a header block by finding a fixed label and
 * taking the run of units that follows it, and turns a body into text as UTF-8 or in the machine's
 * ANSI code page.
 */
#include "common/portable/webclient/fallback_text.h"

#include <limits>

namespace web_client {
namespace {

bool IsCharsetUnit(char16_t c) {
  return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'-' || c == u'_';
}

// The run of units that `accept` takes, from the first place after `label` that starts one.
template <typename Accept>
platform::WString RunAfter(platform::WStringView text, platform::WStringView label, Accept accept) {
  // Each occurrence of the label is tried in turn: in "charset=;charset=utf-8" the first has no
  // run after it, so the second gives "utf-8".
  for (size_t at = text.find(label); at != platform::WStringView::npos; at = text.find(label, at + 1)) {
    size_t end = at + label.size();
    while (end < text.size() && accept(text[end])) ++end;
    if (end > at + label.size()) return platform::WString(text.substr(at + label.size(), end - at - label.size()));
  }
  return platform::WString();
}

}  // namespace

platform::WString CharsetOf(platform::WStringView raw_headers) {
  return RunAfter(raw_headers, u"charset=", IsCharsetUnit);
}

uint64_t ContentLengthOf(platform::WStringView raw_headers) {
  const platform::WString digits = RunAfter(raw_headers, u"Content-Length: ", [](char16_t c) { return c >= u'0' && c <= u'9'; });
  uint64_t length = 0;
  for (char16_t c : digits) {
    const uint64_t digit = static_cast<uint64_t>(c - u'0');
    // A digit that would carry the length past the 64-bit maximum returns that maximum instead of
    // letting the value wrap.
    if (length > (std::numeric_limits<uint64_t>::max() - digit) / 10) return std::numeric_limits<uint64_t>::max();
    length = length * 10 + digit;
  }
  return length;
}

platform::WString BodyText(const std::string& body, platform::WStringView charset) {
  const std::string_view text(body.data(), body.find('\0') == std::string::npos ? body.size() : body.find('\0'));
  // Only the first five units are compared, so "UTF-8" matches but "utf8" does not and goes to the
  // ANSI code page.
  const bool utf8 = charset.size() >= 5 && platform::EqualsNoCase(charset.substr(0, 5), u"utf-8");
  return utf8 ? platform::Utf8ToUtf16(text) : platform::CodePageToUtf16(platform::AnsiCodePage(), text);
}

}  // namespace web_client
