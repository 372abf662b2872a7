#include "src/impl/package_probe.h"

#include "common/portable/webclient/curl_handle.h"
#include "common/portable/webclient/curl_transfer.h"
#include "common/portable/webclient/http_response.h"

namespace impl {

namespace {

// The downloader has already waited through its own attempts: the probe must not hold the
// install thread for long on a server that never answers.
constexpr long kProbeTimeoutSeconds = 30;

}  // namespace

PackageProbe ProbePackageUrl(const std::string& url) {
  PackageProbe probe;
  web_client::curl::EasyHandle handle = web_client::curl::NewEasyHandle("");
  if (!handle) {
    probe.curl_code = CURLE_FAILED_INIT;
    return probe;
  }
  CURL* h = handle.get();
  web_client::HttpResponse headers;
  curl_easy_setopt(h, CURLOPT_VERBOSE, 0L);
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT, kProbeTimeoutSeconds);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, web_client::curl::WriteHeaderCallback);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &headers);
  probe.curl_code = web_client::curl::Perform(h);
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &probe.http_status);
  return probe;
}

}  // namespace impl
