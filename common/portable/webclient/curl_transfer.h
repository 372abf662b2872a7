// The three transfers of the web client over libcurl: a POST, a download into a file and a
// multipart upload of a file. Each makes its own handle, is reported by the request monitor and
// returns its result instead of failing.
#pragma once

#include <curl/curl.h>

#include <cstddef>
#include <string>

#include "common/portable/webclient/http_response.h"
#include "platform/core/wide_text.h"

namespace web_client::curl {

// libcurl callbacks that append to an HttpResponse's body or header, each up to kMaxAnswerBytes:
// more ends the transfer (CURLE_WRITE_ERROR), and a body too long is dropped.
size_t WriteBodyCallback(char* data, size_t size, size_t count, void* response);
size_t WriteHeaderCallback(char* data, size_t size, size_t count, void* response);

// One POST of `body` with the caller's header list (which the caller frees). Redirects are
// followed; a connect time-out of 0 is not set, a total time-out of 0 is QueryTimeout(). Reported
// as a "Post" request.
HttpResponse PerformPost(const std::string& url, curl_slist* headers, const std::string& body,
                         int connect_timeout_ms, int timeout_ms, const std::string& proxy);

// GET into the file at a Windows path, truncated first; the file keeps whatever body came, an
// error page too. When the file cannot be opened nothing is sent, error_code is the C runtime's
// error number (2 for a missing folder) and nothing is reported. Otherwise reported as a
// "Download"; the body is not kept in the record.
HttpResponse Download(const std::string& url, platform::WStringView path);

// POST of a multipart form: "cache-control:" = "no-cache", "content-type:" = "multipart/form-data",
// and "file" (file name "data") holding every byte of the file at a Windows path; a file that
// cannot be read goes as an empty part. Reported as a "Post" whose body is the file's content; the
// answer's body is not kept.
HttpResponse UploadFile(const std::string& url, platform::WStringView path);

}  // namespace web_client::curl
