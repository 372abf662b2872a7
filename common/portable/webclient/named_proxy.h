// The proxy that a proxy list names for a URL, as the system HTTP stack picks it.
#pragma once

#include <optional>
#include <string>

#include "common/portable/webclient/fallback_url.h"
#include "platform/core/wide_text.h"

namespace web_client {

struct ProxyAddress {
  std::string host;
  int port = 80;

  bool operator==(const ProxyAddress&) const = default;
};

// `proxies` is "host:port", or entries for each scheme separated by ";" or blanks
// ("http=host:port;https=host:port"); an entry without a scheme serves both, the first entry that
// serves the URL's scheme wins, and a port left out is 80. `bypass` lists hosts that go direct
// ("*" matches any run of characters, "<local>" any name without a dot), compared without regard
// to case. None: the URL goes direct.
std::optional<ProxyAddress> ProxyFor(const CrackedUrl& url, platform::WStringView proxies, platform::WStringView bypass);

}  // namespace web_client
