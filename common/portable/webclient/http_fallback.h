// The fallback client's three requests, for when libcurl gets no answer: a GET into a file and a
// signed JSON POST. Each is reported by the request monitor and returns the same HttpResponse as
// the libcurl client; a request that got no status has http_code 404.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "common/portable/webclient/download_file.h"
#include "common/portable/webclient/http_fallback_client.h"
#include "common/portable/webclient/http_response.h"
#include "platform/core/wide_text.h"

namespace web_client {

// GET into the file at a Windows path, whatever the status. The body goes into a fresh file in the
// path's folder as it arrives (download_file.h: the folder opened without following links), put in
// place when the transfer ends (a link at the path is replaced, never written through); nothing is
// made before the first byte, so an empty body leaves the path untouched, and a file that cannot be
// made is skipped without an error. A write that fails ends the transfer with error 29, a body
// longer than `max_bytes` at the cap with error 223; either leaves the path as it was. `body` stays
// empty. Reported as a "Download".
HttpResponse HttpFallbackGet(platform::WStringView url, platform::WStringView path, const ProgressCallback& progress,
                             uint64_t max_bytes = kNoSizeLimit);
// The same with a UTF-8 URL.
HttpResponse HttpFallbackDownload(const std::string& url, platform::WStringView path, const ProgressCallback& progress,
                                  uint64_t max_bytes = kNoSizeLimit);

// POST of `body` with the "vezk" signed header set; the answer's body as UTF-8 text. Each send
// ends within QueryTimeout(), and with `request_timeout` the whole request, its attempts together,
// within that (12002 when it does not). Reported as a "Post".
HttpResponse HttpFallbackPost(const std::string& url, const std::string& body,
                              std::optional<std::chrono::milliseconds> request_timeout = std::nullopt);

}  // namespace web_client
