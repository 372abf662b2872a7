// The three transfers of the web client over libcurl: a POST, a download into a file and a
// multipart upload of a file. Each makes its own handle, is reported by the request monitor and
// returns its result instead of failing.
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/portable/webclient/download_file.h"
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

// GET into the file at a Windows path (download_file.h: the folder opened without following
// links, the body put in place only when the transfer ended well); the file then holds whatever
// body came, an error page too, and a failed transfer leaves the path as it was. When the folder or
// the part cannot be opened nothing is sent, error_code is the C runtime's error number (2 for a
// missing folder, 13 for a link on the way or a folder at the path) and nothing is reported. A body
// longer than `max_bytes` ends the transfer at the cap (63, CURLE_FILESIZE_EXCEEDED; at once when
// its announced length says so). Otherwise reported as a "Download"; the body is not kept in the
// record.
HttpResponse Download(const std::string& url, platform::WStringView path, uint64_t max_bytes = kNoSizeLimit);

// POST of a multipart form: "cache-control:" = "no-cache", "content-type:" = "multipart/form-data",
// and "file" (file name "data") holding every byte of the file at a Windows path, read from the
// disk as it goes. The file is opened without following links (platform/files/no_link_folder.h);
// when it cannot be, nothing is sent, error_code is the C runtime's error number (2 for a missing
// file, 13 for a link or anything but a plain file) and nothing is reported. Otherwise reported as
// a "Post" whose body is the file's first kUploadReportBytes bytes; the answer's body is not kept.
// A `timeout_ms` of 0 is not set; when `cancelled` turns true the transfer ends (error 42).
HttpResponse UploadFile(const std::string& url, platform::WStringView path, int timeout_ms = 0,
                        const std::atomic<bool>* cancelled = nullptr);
inline constexpr size_t kUploadReportBytes = 64 * 1024;

}  // namespace web_client::curl
