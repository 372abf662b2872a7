/*
 * Picks a proxy for a URL from a proxy list: the bypass list is checked first, then the list's
 * entries are split, filtered by scheme and parsed into host and port until one of them parses.
 */
#include "common/portable/webclient/named_proxy.h"

#include <vector>

namespace web_client {
namespace {

std::vector<std::string> SplitList(platform::WStringView list) {
  std::vector<std::string> entries;
  std::string entry;
  // The appended ";" flushes the last entry, and runs of separators produce no empty entries.
  for (char c : platform::Utf16ToUtf8(list) + ";") {
    if (c == ';' || c == ' ' || c == '\t' || c == ',') {
      if (!entry.empty()) entries.push_back(entry);
      entry.clear();
    } else {
      entry.push_back(c);
    }
  }
  return entries;
}

// "*" for any run of characters, compared without regard to case.
bool WildcardMatch(std::string_view pattern, std::string_view text) {
  if (pattern.empty()) return text.empty();
  if (pattern.front() == '*') {
    // Every possible length of the run that "*" takes is tried: "*.corp" matches "a.corp" when the
    // star takes "a".
    for (size_t skip = 0; skip <= text.size(); ++skip) {
      if (WildcardMatch(pattern.substr(1), text.substr(skip))) return true;
    }
    return false;
  }
  return !text.empty() && platform::EqualsNoCase(pattern.substr(0, 1), text.substr(0, 1)) &&
         WildcardMatch(pattern.substr(1), text.substr(1));
}

bool Bypassed(const std::string& host, platform::WStringView bypass) {
  for (const std::string& entry : SplitList(bypass)) {
    if (entry == "<local>" ? host.find('.') == std::string::npos : WildcardMatch(entry, host)) return true;
  }
  return false;
}

std::optional<ProxyAddress> AddressOf(std::string entry) {
  if (size_t scheme = entry.find("://"); scheme != std::string::npos) entry.erase(0, scheme + 3);
  if (!entry.empty() && entry.back() == '/') entry.pop_back();
  ProxyAddress address;
  const size_t colon = entry.rfind(':');
  address.host = entry.substr(0, colon);
  if (colon != std::string::npos) {
    const std::string digits = entry.substr(colon + 1);
    // At most five digits keeps std::stoi within range; "proxy:" and "proxy:80a" give no address.
    if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos) {
      return std::nullopt;
    }
    address.port = std::stoi(digits);
    if (address.port == 0 || address.port > 65535) return std::nullopt;
  }
  if (address.host.empty()) return std::nullopt;
  return address;
}

}  // namespace

std::optional<ProxyAddress> ProxyFor(const CrackedUrl& url, platform::WStringView proxies, platform::WStringView bypass) {
  if (Bypassed(url.host, bypass)) return std::nullopt;
  const std::string scheme = url.secure ? "https" : "http";
  for (const std::string& entry : SplitList(proxies)) {
    const size_t equals = entry.find('=');
    // For an https URL, "http=a:1;https=b:2" skips the first entry and yields b:2; an entry whose
    // address does not parse passes on to the next one.
    if (equals != std::string::npos && !platform::EqualsNoCase(entry.substr(0, equals), scheme)) continue;
    std::optional<ProxyAddress> address = AddressOf(equals == std::string::npos ? entry : entry.substr(equals + 1));
    if (address) return address;
  }
  return std::nullopt;
}

}  // namespace web_client
