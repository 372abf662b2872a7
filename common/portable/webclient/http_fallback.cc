#include "common/portable/webclient/http_fallback.h"

#include "common/portable/webclient/cgi_monitor.h"
#include "common/portable/webclient/download_file.h"
#include "common/portable/webclient/signed_headers.h"
#include "common/portable/webclient/web_settings.h"
#include "platform/core/win_error.h"

namespace web_client {
namespace {

// The output file of a GET (download_file.h), made at the first byte of the body and put in place
// when the transfer ends.
class LazyFile {
 public:
  LazyFile(platform::WStringView path, uint64_t max_bytes) : file_(path, max_bytes) {}

  bool Write(const char* data, size_t size, int32_t* error) {
    if (!tried_) {
      tried_ = true;
      static_cast<void>(file_.Open());  // nowhere to write: the body is read, counted and dropped
    }
    switch (file_.Write(data, size)) {
      case DownloadFile::Outcome::kWritten:
        return true;
      case DownloadFile::Outcome::kTooLarge:
        *error = platform::kErrorFileTooLarge;
        return false;
      case DownloadFile::Outcome::kFailed:
        *error = platform::kErrorWriteFault;
        return false;
    }
    return false;
  }

  // Bytes that never reached the disk make the download a failed one.
  void Close(int32_t* error) {
    if (file_.opened() && !file_.Commit().ok() && *error == 0) *error = platform::kErrorWriteFault;
  }

 private:
  DownloadFile file_;
  bool tried_ = false;
};

int32_t StatusCode(const HttpFallbackClient& client) { return static_cast<int32_t>(std::stol(client.StatusText())); }

}  // namespace

HttpResponse HttpFallbackGet(platform::WStringView url, platform::WStringView path, const ProgressCallback& progress,
                             uint64_t max_bytes) {
  CgiMonitor monitor(platform::Utf16ToUtf8(url));
  HttpFallbackClient client{platform::WString(url), progress};
  LazyFile file(path, max_bytes);
  client.body_sink = [&file](const char* data, size_t size, int32_t* error) { return file.Write(data, size, error); };
  client.SendRequest(/*skip_text=*/true, "GET");

  HttpResponse response;
  response.header = platform::Utf16ToUtf8(client.raw_headers());
  response.http_code = StatusCode(client);
  response.error_code = client.error();
  file.Close(&response.error_code);
  monitor.Report(response);
  return response;
}

HttpResponse HttpFallbackDownload(const std::string& url, platform::WStringView path, const ProgressCallback& progress,
                                  uint64_t max_bytes) {
  return HttpFallbackGet(platform::Utf8ToUtf16(url), path, progress, max_bytes);
}

HttpResponse HttpFallbackPost(const std::string& url, const std::string& body,
                              std::optional<std::chrono::milliseconds> request_timeout) {
  CgiMonitor monitor(url, body);
  HttpFallbackClient client{platform::Utf8ToUtf16(url), nullptr};
  client.request_body = body;
  client.total_timeout = QueryTimeout();
  client.request_timeout = request_timeout;
  // Signed once for the whole request: every attempt carries the same set, each header once.
  HeaderMap signed_headers;
  MakeSignedHeaders(body, signed_headers);
  for (const auto& [key, value] : signed_headers) {
    const std::string name = key.substr(0, key.find(':'));  // the keys carry their ": "
    client.extra_headers.emplace_back(name, value);
  }
  client.SendRequest(/*skip_text=*/false, "POST");

  HttpResponse response;
  response.http_code = StatusCode(client);
  response.body = platform::Utf16ToUtf8(client.response_text());
  response.header = platform::Utf16ToUtf8(client.raw_headers());
  response.error_code = client.error();
  monitor.Report(response);
  return response;
}

}  // namespace web_client
