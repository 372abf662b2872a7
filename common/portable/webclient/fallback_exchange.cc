#include "common/portable/webclient/fallback_exchange.h"

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <httplib.h>

#include "platform/net/trusted_certificates.h"
#include "platform/net/winhttp_error.h"

namespace web_client {
namespace {

// Every certificate of the machine's trusted bundle; the client owns the store once given.
X509_STORE* TrustedStore() {
  X509_STORE* store = X509_STORE_new();
  if (!store) return nullptr;
  const std::string pem = platform::TrustedCertificatesPem();
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (!bio) return store;
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    X509_STORE_add_cert(store, cert);
    X509_free(cert);
  }
  BIO_free(bio);
  return store;
}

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

}  // namespace

ExchangeResult Exchange(const CrackedUrl& url, const std::optional<ProxyAddress>& proxy, const ExchangeRequest& request,
                        const std::function<void(const ExchangeHead&)>& on_head,
                        const std::function<bool(const char* data, size_t size)>& on_body) {
  httplib::Client client((url.secure ? "https://" : "http://") + url.host + ":" + std::to_string(url.port));
  if (url.secure) {
    client.enable_server_certificate_verification(true);
    client.set_ca_cert_store(TrustedStore());
  }
  if (proxy) client.set_proxy(proxy->host, proxy->port);
  client.set_connection_timeout(request.connect_timeout);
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
  if (client.send(message, response, error)) return {ExchangeStage::kDone, 0};
  if (!head_seen) return BeforeHead(error);
  return {ExchangeStage::kBodyFailed, sink_refused ? 0u : static_cast<uint32_t>(platform::kErrorWinHttpConnectionError)};
}

}  // namespace web_client
