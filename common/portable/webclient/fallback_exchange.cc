#include "common/portable/webclient/fallback_exchange.h"

#include <httplib.h>

#include <algorithm>
#include <memory>

#include "common/portable/webclient/http_response.h"
#include "platform/net/proxy_relay.h"
#include "platform/net/socket_limits.h"
#include "platform/net/trusted_store.h"
#include "platform/net/winhttp_error.h"

namespace web_client {
namespace {

std::string HeadText(const httplib::Response& response) {
  std::string text = response.version + " " + std::to_string(response.status);
  if (!response.reason.empty()) text += " " + response.reason;
  text += "\r\n";
  for (const auto& [name, value] : response.headers) text += name + ": " + value + "\r\n";
  return text + "\r\n";
}

// Before the head: a request the stack could not write or a response it could not read is a
// receive failure; anything else never reached the server.
ExchangeResult BeforeHead(httplib::Error error) {
  switch (error) {
    case httplib::Error::Read:
    case httplib::Error::Write:
      return {ExchangeStage::kReceiveFailed, platform::kErrorWinHttpConnectionError};
    case httplib::Error::ExceedRedirectCount:
      return {ExchangeStage::kReceiveFailed, platform::kErrorWinHttpRedirectFailed};
    default:
      return {ExchangeStage::kSendFailed, 0};
  }
}

// What the proxy relay learnt decides a failure before the head, where it knows more than the
// library: none when the tunnel stood (or there was no proxy), and the library's error counts.
std::optional<ExchangeResult> ProxyFailure(const platform::ProxyOutcome& outcome) {
  switch (outcome.verdict) {
    case platform::ProxyVerdict::kUnreachable:
      return ExchangeResult{ExchangeStage::kSendFailed, 0};
    case platform::ProxyVerdict::kNoAnswer:
      return ExchangeResult{ExchangeStage::kReceiveFailed, platform::kErrorWinHttpTimeout};
    case platform::ProxyVerdict::kBadAnswer:
      return ExchangeResult{ExchangeStage::kReceiveFailed, platform::kErrorWinHttpInvalidServerResponse};
    default:
      return std::nullopt;
  }
}

}  // namespace

ExchangeResult Exchange(const CrackedUrl& url, const std::optional<ProxyAddress>& proxy, const ExchangeRequest& request,
                        const std::function<void(const ExchangeHead&)>& on_head,
                        const std::function<bool(const char* data, size_t size)>& on_body) {
  // What the library keeps of a head is not bounded by it: the connection is, until the head came.
  platform::SocketLimits limits(request.total_timeout, kMaxAnswerBytes);

  httplib::Client client((url.secure ? "https://" : "http://") + url.host + ":" + std::to_string(url.port));
  if (url.secure) {
    client.enable_server_certificate_verification(true);
    // The client takes over the reference it is given.
    client.set_ca_cert_store(platform::TrustedCertificateStore().release());
  }
  client.set_socket_options([&limits](socket_t fd) { limits.Watch(fd); });
  // The library never meets the proxy itself: the relay answers it in its stead.
  std::unique_ptr<platform::ProxyRelay> relay;
  if (proxy) {
    platform::Result<std::unique_ptr<platform::ProxyRelay>> started =
        platform::ProxyRelay::Start(proxy->host, proxy->port,
                                    {request.connect_timeout, request.send_timeout, request.receive_timeout},
                                    [&limits](int fd) { limits.Watch(fd); });
    if (!started.ok()) return {ExchangeStage::kSendFailed, 0};
    relay = std::move(*started);
    client.set_address_family(AF_UNIX);
    client.set_proxy(relay->socket_path(), 1);
  }
  client.set_connection_timeout(std::min(std::chrono::duration_cast<std::chrono::microseconds>(request.connect_timeout),
                                         std::chrono::duration_cast<std::chrono::microseconds>(limits.Remaining())));
  client.set_write_timeout(request.send_timeout);
  client.set_read_timeout(request.receive_timeout);
  client.set_keep_alive(false);
  client.set_follow_location(true);
  client.set_decompress(false);  // no Accept-Encoding: the body comes as the server keeps it

  httplib::Request message;
  message.method = request.verb;
  message.path = url.path;
  message.body = request.body;
  for (const auto& [name, value] : request.headers) message.headers.emplace(name, value);
  bool head_seen = false;
  message.response_handler = [&](const httplib::Response& response) {
    // The library hands over a head only once it has read it whole: what it read is judged here.
    if (!limits.HeadRead()) return false;
    head_seen = true;
    on_head({response.status, HeadText(response)});
    return true;
  };
  bool sink_refused = false;
  message.content_receiver = [&](const char* data, size_t size, uint64_t, uint64_t) {
    sink_refused = !on_body(data, size);
    return !sink_refused;
  };

  httplib::Response response;
  httplib::Error error = httplib::Error::Success;
  const bool sent = client.send(message, response, error);
  const platform::ProxyOutcome outcome = relay ? relay->Finish() : platform::ProxyOutcome{};
  if (sent) return {ExchangeStage::kDone, 0};
  const bool timed_out = limits.TimedOut();
  if (!head_seen) {
    if (outcome.verdict == platform::ProxyVerdict::kRefused) {
      on_head({outcome.status, outcome.head});
      return {ExchangeStage::kDone, 0};
    }
    if (limits.HeadTooLong()) return {ExchangeStage::kReceiveFailed, platform::kErrorWinHttpHeaderSizeOverflow};
    ExchangeResult result = ProxyFailure(outcome).value_or(BeforeHead(error));
    if (timed_out && result.stage == ExchangeStage::kReceiveFailed) result.error = platform::kErrorWinHttpTimeout;
    return result;
  }
  if (sink_refused) return {ExchangeStage::kBodyFailed, 0};
  return {ExchangeStage::kBodyFailed,
          static_cast<uint32_t>(timed_out ? platform::kErrorWinHttpTimeout : platform::kErrorWinHttpConnectionError)};
}

}  // namespace web_client
