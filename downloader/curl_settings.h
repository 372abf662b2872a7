// Settings that the downloader's libcurl transfers share.
#pragma once

#include <curl/curl.h>

#include <map>
#include <string>

#include "downloader/log_output.h"
#include "downloader/options.h"

namespace shuttle {

// Sets one option; a failure is logged with `failure_text` (a format with one "%ld" for libcurl's
// code) and the transfer goes on without it. `value` must have the type libcurl reads for the
// option (long, curl_off_t, a pointer).
template <typename Value>
bool SetCurlOption(const Options& options, CURL* curl, CURLoption option, Value value, const char* failure_text) {
  const CURLcode code = curl_easy_setopt(curl, option, value);
  if (code == CURLE_OK) return true;
  log_output(options.log_functor, failure_text, static_cast<long>(code));
  return false;
}

// HTTP and HTTPS only, also after a redirect; TLS peers verified against the option block's
// certificates, else against the machine's with TLS sessions shared among the process's handles.
void SetPeerOptions(const Options& options, CURL* curl);

// One request header line per entry, "name: value", in the map's order; null for an empty map.
curl_slist* MakeHeaderList(const std::map<std::string, std::string>& headers);

}  // namespace shuttle
