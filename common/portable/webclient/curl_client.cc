/*
 * Builds libcurl header lists from header maps and sends signed JSON POSTs through PerformPost.
 * PostJson signs with MakeSignedHeaders and sends without a proxy. CurlClient stamps a time and a
 * nonce into its public fields and lets its signer add headers from them. It then adds the content
 * headers and posts through its own proxy.
 */
#include "common/portable/webclient/curl_client.h"

#include "base/log.h"
#include "common/portable/webclient/curl_transfer.h"
#include "common/portable/webclient/runtime_random.h"
#include "common/portable/webclient/web_settings.h"
#include "probe/machine_guid.h"

namespace web_client::curl {
namespace {

CurlSlist SlistOf(const HeaderMap& headers, const char* separator) {
  curl_slist* list = nullptr;
  for (const auto& [key, value] : headers) {
    curl_slist* longer = curl_slist_append(list, (key + separator + value).c_str());
    // When an append fails, the list built so far is kept and the remaining entries are dropped.
    if (!longer) break;
    list = longer;
  }
  return CurlSlist(list);
}

}  // namespace

CurlSlist MakeCurlSlist(const HeaderMap& headers) { return SlistOf(headers, ": "); }

HttpResponse PostJson(const std::string& url, const std::string& body, int connect_timeout_ms, int timeout_ms) {
  HeaderMap headers;
  MakeSignedHeaders(body, headers);
  CurlSlist list = SlistOf(headers, "");  // the keys carry their ": "
  return PerformPost(url, list.get(), body, connect_timeout_ms, timeout_ms, std::string());
}

CurlClient::CurlClient() : signing_key(RequestSigningKey()), signer([](CurlClient& client) { client.Sign(); }) {}

HttpResponse CurlClient::Post() {
  // Both are set before the signer runs, because the signer reads them.
  timestamp = SystemTimeMs();
  nonce = RuntimeRand();
  if (signer) signer(*this);
  TLOG("pellan url {} proxy_ {}", url, proxy_);
  // These three are written after the signer, so they win over any same key it set.
  headers["Content-Type"] = "application/json";
  headers["Content-Length"] = std::to_string(body.size());
  headers["Ual-Access-Businessid"] = business_id;
  CurlSlist list = MakeCurlSlist(headers);
  return PerformPost(url, list.get(), body, connect_timeout_ms, timeout_ms, proxy_);
}

void CurlClient::Sign() {
  // Cast to unsigned here and in the signature so the two agree: a nonce of -1 is sent as
  // 4294967295.
  headers["Ual-Access-Nonce"] = std::to_string(static_cast<uint32_t>(nonce));
  headers["Ual-Access-Timestamp"] = std::to_string(timestamp);
  headers["Ual-Access-Signature"] = MakeSignature(body, timestamp, signing_key, static_cast<uint32_t>(nonce));
  headers["Ual-Access-Guid"] = base::vezk_guid::GetMachineGuid();
}

}  // namespace web_client::curl
