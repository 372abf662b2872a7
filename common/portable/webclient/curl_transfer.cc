#include "common/portable/webclient/curl_transfer.h"

#include <cerrno>
#include <cstdio>

#include "common/portable/webclient/cgi_monitor.h"
#include "common/portable/webclient/curl_handle.h"
#include "common/portable/webclient/web_settings.h"
#include "platform/core/host_path.h"
#include "platform/files/file_ops.h"

namespace web_client::curl {
namespace {

size_t DiscardCallback(char*, size_t size, size_t count, void*) { return size * count; }

int32_t ResponseCode(CURL* handle) {
  long code = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &code);
  return static_cast<int32_t>(code);
}

void CollectHeaders(CURL* handle, HttpResponse* response) {
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, response);
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, WriteHeaderCallback);
}

// fopen(path, "wb") on the machine's Windows path; null with the runtime's error number when it
// fails (a path outside every drive is a missing one).
FILE* OpenForWriting(platform::WStringView path, int32_t* error) {
  std::optional<std::filesystem::path> host = platform::ToHostPath(path);
  if (!host) {
    *error = ENOENT;
    return nullptr;
  }
  FILE* file = std::fopen(host->c_str(), "wb");
  if (!file) *error = errno == EISDIR ? EACCES : errno;  // the runtime refuses a folder with EACCES
  return file;
}

}  // namespace

size_t WriteBodyCallback(char* data, size_t size, size_t count, void* response) {
  std::string& body = static_cast<HttpResponse*>(response)->body;
  if (body.size() + size * count > kMaxAnswerBytes) {
    body.clear();
    return 0;  // libcurl ends the transfer: CURLE_WRITE_ERROR
  }
  body.append(data, size * count);
  return size * count;
}

size_t WriteHeaderCallback(char* data, size_t size, size_t count, void* response) {
  std::string& header = static_cast<HttpResponse*>(response)->header;
  if (header.size() + size * count > kMaxAnswerBytes) return 0;
  header.append(data, size * count);
  return size * count;
}

HttpResponse PerformPost(const std::string& url, curl_slist* headers, const std::string& body,
                         int connect_timeout_ms, int timeout_ms, const std::string& proxy) {
  CgiMonitor monitor(url, body);
  HttpResponse response;
  if (EasyHandle handle = NewEasyHandle(proxy)) {
    CURL* h = handle.get();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &response);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, WriteBodyCallback);
    CollectHeaders(h, &response);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    if (connect_timeout_ms != 0) curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect_timeout_ms));
    const long total_ms = timeout_ms != 0 ? timeout_ms : static_cast<long>(QueryTimeout().count());
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, total_ms);
    response.error_code = Perform(h);
    response.http_code = ResponseCode(h);
  } else {
    response.error_code = CURLE_FAILED_INIT;
  }
  monitor.Report(response);
  return response;
}

HttpResponse Download(const std::string& url, platform::WStringView path) {
  CgiMonitor monitor(url);
  HttpResponse response;
  FILE* file = OpenForWriting(path, &response.error_code);
  if (!file) return response;
  if (EasyHandle handle = NewEasyHandle(std::string())) {
    CURL* h = handle.get();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_WRITEDATA, file);  // libcurl's own writer fills the file
    CollectHeaders(h, &response);
    response.error_code = Perform(h);
    // Bytes that never reached the disk are a failed download, not a complete one.
    if (std::fclose(file) != 0 && response.error_code == CURLE_OK) response.error_code = CURLE_WRITE_ERROR;
    response.http_code = ResponseCode(h);
  } else {
    std::fclose(file);
    response.error_code = CURLE_FAILED_INIT;
  }
  monitor.Report(response);
  return response;
}

HttpResponse UploadFile(const std::string& url, platform::WStringView path) {
  std::string content;
  if (platform::ReadWholeFile(path, &content) != 0) content.clear();
  HttpResponse response;
  EasyHandle handle = NewEasyHandle(std::string());
  CgiMonitor monitor(url, content);
  if (!handle) {
    response.error_code = CURLE_FAILED_INIT;
    monitor.Report(response);
    return response;
  }
  CURL* h = handle.get();
  curl_mime* form = curl_mime_init(h);
  curl_mimepart* part = curl_mime_addpart(form);
  curl_mime_name(part, "cache-control:");
  curl_mime_data(part, "no-cache", CURL_ZERO_TERMINATED);
  part = curl_mime_addpart(form);
  curl_mime_name(part, "content-type:");
  curl_mime_data(part, "multipart/form-data", CURL_ZERO_TERMINATED);
  part = curl_mime_addpart(form);
  curl_mime_name(part, "file");
  curl_mime_filename(part, "data");
  curl_mime_data(part, content.data(), content.size());

  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_MIMEPOST, form);
  CollectHeaders(h, &response);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, DiscardCallback);
  response.error_code = Perform(h);
  response.http_code = ResponseCode(h);
  handle.reset();
  curl_mime_free(form);
  monitor.Report(response);
  return response;
}

}  // namespace web_client::curl
