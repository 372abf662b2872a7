// Signed JSON POSTs to the maker's services over libcurl: the free form (business id "vezk") and
// the client object (business id "pc_zqv" by default, a signer that can be replaced).
//
//   web_client::HttpResponse r = web_client::curl::PostJson(url, body, 0, 0);
//
//   web_client::curl::CurlClient client;
//   client.url = url;
//   client.body = body;
//   web_client::HttpResponse r = client.Post();
#pragma once

#include <curl/curl.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "common/portable/webclient/http_response.h"
#include "common/portable/webclient/signed_headers.h"

namespace web_client::curl {

struct SlistFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using CurlSlist = std::unique_ptr<curl_slist, SlistFree>;

// One "name: value" line per entry, in key order; an empty map gives no list.
CurlSlist MakeCurlSlist(const HeaderMap& headers);

// Signs the body with the "vezk" header set and POSTs it without a proxy; time-outs of 0 are those
// of PerformPost (none to connect, QueryTimeout() in all).
HttpResponse PostJson(const std::string& url, const std::string& body, int connect_timeout_ms, int timeout_ms);

class CurlClient {
 public:
  CurlClient();

  // Stamps a new timestamp and nonce (the runtime generator's next value, not reseeded), runs the
  // signer, adds Content-Type, Content-Length and Ual-Access-Businessid, and POSTs. Entries the
  // caller added to `headers` stay and go out too.
  HttpResponse Post();

  // The built-in signer: Ual-Access-Nonce, -Timestamp, -Signature and -Guid.
  void Sign();

  int32_t nonce = 0;
  uint64_t timestamp = 0;
  std::string proxy_;
  std::string business_id = "pc_zqv";
  std::string signing_key;  // the request-signing key of the settings
  int32_t connect_timeout_ms = 0;
  int32_t timeout_ms = 0;  // 0: QueryTimeout()
  HeaderMap headers;
  std::string url;
  std::string body;
  std::function<void(CurlClient&)> signer;
};

}  // namespace web_client::curl
