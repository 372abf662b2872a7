// A HEAD request on a package URL that the downloader could not reach, so that the failure report
// can say what the server answered.
#pragma once

#include <string>

namespace impl {

struct PackageProbe {
  int curl_code = 0;    // libcurl's result of the transfer
  long http_status = 0;  // 0 when no answer came
};

// Follows redirects, verifies TLS peers like every transfer and gives up after 30 s.
PackageProbe ProbePackageUrl(const std::string& url);

}  // namespace impl
