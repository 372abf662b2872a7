// One request and its response on the fallback client's HTTP stack (cpp-httplib with OpenSSL),
// told apart into the stages the client's retry rules need.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/portable/webclient/fallback_url.h"
#include "common/portable/webclient/named_proxy.h"

namespace web_client {

struct ExchangeRequest {
  std::string verb;  // "GET" or "POST"
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::chrono::seconds connect_timeout{60};
  std::chrono::seconds send_timeout{30};
  std::chrono::seconds receive_timeout{30};
  // The most the whole exchange may take, whatever the time-outs above allow; none when empty.
  std::optional<std::chrono::milliseconds> total_timeout;
};

// What came back before the body: the status, and the header block as the stack shows it (the
// status line, then "Name: value" lines, each ending with CRLF, then an empty line).
struct ExchangeHead {
  int status = 0;
  std::string raw_headers;
};

enum class ExchangeStage {
  kSendFailed,     // no connection, or its TLS peer not trusted: nothing was sent
  kReceiveFailed,  // sent, but no response came
  kBodyFailed,     // the response came, its body broke off (or the sink refused it)
  kDone,
};

struct ExchangeResult {
  ExchangeStage stage = ExchangeStage::kSendFailed;
  uint32_t error = 0;  // a WinHTTP error number for kReceiveFailed and kBodyFailed
};

// Sends the request to `url`, through `proxy` when one is given (a tunnel for https), with TLS
// peers verified against the machine's trusted certificates and redirects followed. `on_head` is
// told the final response's head; `on_body` takes its body piece by piece and may refuse it.
// A proxy's own answers are weighed here: one it cannot be reached through is a send failure; a
// refused tunnel is the response (its status and head, no body), as the system stack gives it; no
// answer in time is a receive failure (12002), an answer that does not read one too (12152).
// Past the total time-out, a failure to receive is 12002; a connection that carries more than
// kMaxAnswerBytes before the head is read is cut, a receive failure with 12183.
ExchangeResult Exchange(const CrackedUrl& url, const std::optional<ProxyAddress>& proxy, const ExchangeRequest& request,
                        const std::function<void(const ExchangeHead&)>& on_head,
                        const std::function<bool(const char* data, size_t size)>& on_body);

}  // namespace web_client
