/*
 * Splits an http or https URL into scheme, host, port and path, rejecting user names, bad ports,
 * over-long parts and control characters; the host and path come out as UTF-8.
 */
#include "common/portable/webclient/fallback_url.h"

namespace web_client {
namespace {

constexpr size_t kMaxHost = 260;
constexpr size_t kMaxPath = 1300;

bool StartsWithNoCase(platform::WStringView text, platform::WStringView prefix) {
  return text.size() >= prefix.size() && platform::EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

std::optional<int> ParsePort(platform::WStringView digits) {
  // At most five digits keeps the int from overflowing before the range check, and "0" or "65536"
  // still fails that check.
  if (digits.empty() || digits.size() > 5) return std::nullopt;
  int port = 0;
  for (char16_t c : digits) {
    if (c < u'0' || c > u'9') return std::nullopt;
    port = port * 10 + (c - u'0');
  }
  if (port == 0 || port > 65535) return std::nullopt;
  return port;
}

}  // namespace

std::optional<CrackedUrl> CrackUrl(platform::WStringView url) {
  CrackedUrl cracked;
  platform::WStringView rest;
  if (StartsWithNoCase(url, u"https://")) {
    cracked.secure = true;
    cracked.port = 443;
    rest = url.substr(8);
  } else if (StartsWithNoCase(url, u"http://")) {
    cracked.port = 80;
    rest = url.substr(7);
  } else {
    return std::nullopt;
  }
  const size_t authority_end = rest.find_first_of(u"/?#");
  platform::WStringView authority = rest.substr(0, authority_end);
  platform::WStringView path = authority_end == platform::WStringView::npos ? u"" : rest.substr(authority_end);
  if (path.find(u'#') != platform::WStringView::npos) path = path.substr(0, path.find(u'#'));
  if (authority.find(u'@') != platform::WStringView::npos) return std::nullopt;

  const size_t colon = authority.rfind(u':');
  platform::WStringView host = authority.substr(0, colon);
  if (colon != platform::WStringView::npos) {
    std::optional<int> port = ParsePort(authority.substr(colon + 1));
    if (!port) return std::nullopt;
    cracked.port = *port;
  }
  if (host.empty() || host.size() > kMaxHost || path.size() > kMaxPath) return std::nullopt;
  for (char16_t c : host) {
    if (c <= u' ' || c == u'/' || c == u'\\') return std::nullopt;
  }
  // A line break in the path would end the request line early.
  for (char16_t c : path) {
    if (c < u' ' || c == 0x7f) return std::nullopt;
  }
  cracked.host = platform::Utf16ToUtf8(host);
  cracked.path = path.empty() ? std::string("/") : platform::Utf16ToUtf8(path);
  // A path that is only a query gains a leading "/" so the request target is valid.
  if (cracked.path.front() == '?') cracked.path.insert(cracked.path.begin(), '/');
  return cracked;
}

}  // namespace web_client
