/*
 * Splits a URL-like text into a base and query pairs. BaseOf works line by line on the text split
 * at CR and LF, while ParseUrlQuery scans the whole text once for key=value runs.
 */
#include "src/config/url_query.h"

namespace config {

namespace {

constexpr std::string_view kLineEnds = "\r\n";
constexpr std::string_view kKeyEnds = "?&=";
constexpr std::string_view kValueEnds = "?&";

size_t FindOrEnd(std::string_view text, std::string_view any_of, size_t from) {
  size_t at = text.find_first_of(any_of, from);
  return at == std::string_view::npos ? text.size() : at;
}

std::string_view BaseOf(std::string_view url) {
  for (size_t line = 0; line < url.size();) {
    const size_t line_end = FindOrEnd(url, kLineEnds, line);
    if (line_end > line + 1) {
      const size_t question = url.substr(0, line_end).rfind('?');
      if (question != std::string_view::npos && question > line) return url.substr(line, question - line);
    }
    line = line_end + 1;
  }
  return {};
}

}  // namespace

UrlParts ParseUrlQuery(std::string_view url) {
  UrlParts parts;
  parts.base = BaseOf(url);
  size_t at = 0;
  while (at < url.size()) {
    if (kKeyEnds.find(url[at]) != std::string_view::npos) {
      ++at;
      continue;
    }
    const size_t key_end = FindOrEnd(url, kKeyEnds, at);
    // A key with no separator after it ends the scan: "a?rid=7&x" gives rid 7 and drops x. A value
    // stops only at "?" or "&", so "a=b=c" gives a → "b=c".
    if (key_end == url.size()) break;
    if (url[key_end] != '=') {
      at = key_end + 1;
      continue;
    }
    const size_t value_end = FindOrEnd(url, kValueEnds, key_end + 1);
    parts.query[std::string(url.substr(at, key_end - at))] = std::string(url.substr(key_end + 1, value_end - key_end - 1));
    at = value_end;
  }
  return parts;
}

}  // namespace config
