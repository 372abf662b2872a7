/*
 * Applies the transfer's peer rules to a libcurl easy handle and builds request header lists in
 * libcurl's list form.
 */
#include "downloader/curl_settings.h"

#include "platform/net/tls_share.h"

namespace shuttle {

void SetPeerOptions(const Options& options, CURL* curl) {
  // Only http and https are allowed, for the first request and for every redirect, so a redirect
  // cannot move the transfer to another scheme.
  SetCurlOption(options, curl, CURLOPT_PROTOCOLS_STR, "http,https",
                "curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, \"http,https\") failed, return: %ld.\n");
  SetCurlOption(options, curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https",
                "curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, \"http,https\") failed, return: %ld.\n");
  SetCurlOption(options, curl, CURLOPT_SSL_VERIFYPEER, 1L,
                "curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L) failed, return: %ld.\n");
  // The value 2 makes libcurl check that the certificate names the host, not only that it chains
  // to a trusted root.
  SetCurlOption(options, curl, CURLOPT_SSL_VERIFYHOST, 2L,
                "curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L) failed, return: %ld.\n");
  // Without its own bundle, the handle takes the platform's shared TLS setup and no CAINFO blob.
  if (options.trusted_certificates.empty()) {
    const CURLcode code = platform::UseSharedTls(curl);
    if (code != CURLE_OK) log_output(options.log_functor, "platform::UseSharedTls(curl) failed, return: %ld.\n", static_cast<long>(code));
    return;
  }
  // libcurl reads the bundle in place: the option block outlives every transfer of a run.
  curl_blob bundle{const_cast<char*>(options.trusted_certificates.data()), options.trusted_certificates.size(),
                   CURL_BLOB_NOCOPY};
  SetCurlOption(options, curl, CURLOPT_CAINFO_BLOB, &bundle,
                "curl_easy_setopt(curl, CURLOPT_CAINFO_BLOB, &bundle) failed, return: %ld.\n");
}

curl_slist* MakeHeaderList(const std::map<std::string, std::string>& headers) {
  curl_slist* list = nullptr;
  for (const auto& [name, value] : headers) {
    const std::string line = name + ": " + value;
    curl_slist* longer = curl_slist_append(list, line.c_str());
    // curl_slist_append returns null on failure without freeing the list, so the lines built so
    // far are freed here. An empty map also gives null.
    if (!longer) {
      curl_slist_free_all(list);
      return nullptr;
    }
    list = longer;
  }
  return list;
}

}  // namespace shuttle
