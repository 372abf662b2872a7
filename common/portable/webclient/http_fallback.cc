#include "common/portable/webclient/http_fallback.h"

#include <cstdio>
#include <memory>

#include "common/portable/webclient/cgi_monitor.h"
#include "common/portable/webclient/signed_headers.h"
#include "platform/core/host_path.h"
#include "platform/core/win_error.h"

namespace web_client {
namespace {

struct FileClose {
  void operator()(FILE* file) const { std::fclose(file); }
};

// The output file of a GET, opened at the first byte of the body.
class LazyFile {
 public:
  explicit LazyFile(platform::WStringView path) : path_(path) {}

  bool Write(const char* data, size_t size, int32_t* error) {
    if (!opened_) {
      opened_ = true;
      if (std::optional<std::filesystem::path> host = platform::ToHostPath(path_)) file_.reset(std::fopen(host->c_str(), "wb"));
    }
    if (!file_) return true;  // nowhere to write: the body is read and dropped
    if (std::fwrite(data, 1, size, file_.get()) == size) return true;
    *error = platform::kErrorWriteFault;
    return false;
  }

  // Bytes that never reached the disk make the download a failed one.
  void Close(int32_t* error) {
    if (file_ && std::fclose(file_.release()) != 0 && *error == 0) *error = platform::kErrorWriteFault;
  }

 private:
  platform::WString path_;
  bool opened_ = false;
  std::unique_ptr<FILE, FileClose> file_;
};

int32_t StatusCode(const HttpFallbackClient& client) { return static_cast<int32_t>(std::stol(client.StatusText())); }

}  // namespace

HttpResponse HttpFallbackGet(platform::WStringView url, platform::WStringView path, const ProgressCallback& progress) {
  CgiMonitor monitor(platform::Utf16ToUtf8(url));
  HttpFallbackClient client{platform::WString(url), progress};
  LazyFile file(path);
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

HttpResponse HttpFallbackDownload(const std::string& url, platform::WStringView path, const ProgressCallback& progress) {
  return HttpFallbackGet(platform::Utf8ToUtf16(url), path, progress);
}

HttpResponse HttpFallbackPost(const std::string& url, const std::string& body) {
  CgiMonitor monitor(url, body);
  HttpFallbackClient client{platform::Utf8ToUtf16(url), nullptr};
  client.request_body = body;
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
