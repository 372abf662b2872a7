// A URL of the fallback client split into what a connection needs.
#pragma once

#include <optional>
#include <string>

#include "platform/core/wide_text.h"

namespace web_client {

struct CrackedUrl {
  bool secure = false;  // https
  std::string host;     // UTF-8
  int port = 0;
  std::string path;  // from the first "/" on, the query included; "/" when the URL has none
};

// http or https URLs only, with a host of at most 260 and a path of at most 1300 UTF-16 units and
// no user name in them; anything else does not split.
std::optional<CrackedUrl> CrackUrl(platform::WStringView url);

}  // namespace web_client
