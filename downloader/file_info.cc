/*
 * Asks the server about a resource before planning. FetchFileInfo resets the easy handle, sets up
 * a HEAD or GET that follows redirects and discards any body, and drives it on the run's multi
 * handle through Perform. WriteHeaderCallback fills the FileInfo from each header line and starts
 * afresh at every status line, so the last response decides size, digest and range support. After
 * the transfer, any redirect URL libcurl reports is recorded, and the response code decides
 * whether the answer counts.
 */
#include "downloader/file_info.h"

#include <cctype>
#include <cstdlib>

#include "downloader/curl_settings.h"
#include "downloader/log_output.h"
#include "platform/core/wide_text.h"

namespace shuttle {
namespace {

constexpr int kStopCheckMs = 100;

// Discards a GET answer's body but reports every byte as taken, so libcurl does not abort the
// transfer.
size_t WriteBodyCallback(char*, size_t size, size_t count, void*) { return size * count; }

// Drives the request on the run's multi handle, so that a stop is seen between waits and the
// connection stays in the handle's pool for the slices.
CURLcode Perform(CURL* handle, CURLM* multi, const std::atomic<bool>& stopped) {
  // The result stays aborted when the loop ends on the stop flag before a done message. A failed
  // add or perform gives CURLE_FAILED_INIT.
  CURLcode result = CURLE_ABORTED_BY_CALLBACK;
  if (curl_multi_add_handle(multi, handle) != CURLM_OK) return CURLE_FAILED_INIT;
  int running = 1;
  while (!stopped.load()) {
    if (curl_multi_perform(multi, &running) != CURLM_OK) {
      result = CURLE_FAILED_INIT;
      break;
    }
    int left = 0;
    bool done = false;
    // Reads every queued message. Only this handle's done message ends the wait.
    while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
      if (message->msg == CURLMSG_DONE && message->easy_handle == handle) {
        result = message->data.result;
        done = true;
      }
    }
    if (done) break;
    // Waits at most 100 ms, so a stop is seen within about that long.
    curl_multi_poll(multi, nullptr, 0, kStopCheckMs, nullptr);
  }
  // Once the add has succeeded, the handle is removed on every path, so the caller may reset and
  // reuse it.
  curl_multi_remove_handle(multi, handle);
  return result;
}

}  // namespace

// record is the FileInfo that FetchFileInfo sets as the header data.
size_t WriteHeaderCallback(char* bytes, size_t size, size_t count, void* record) {
  const size_t total = size * count;
  if (!record) return static_cast<size_t>(-1);
  FileInfo& info = *static_cast<FileInfo*>(record);
  const std::string line(bytes, total);
  // Each response of a redirect chain starts afresh: a size or digest of a redirect's own body
  // must not be taken for the resource's.
  if (line.rfind("HTTP/", 0) == 0) {
    info.accept_ranges = true;
    info.file_size = -1;
    info.content_md5.clear();
    return total;
  }
  if (total < 2) return total;
  const size_t colon = line.find(": ");
  if (colon == std::string::npos) return total;
  std::string name = line.substr(0, colon);
  for (char& c : name) {
    // ASCII lowercasing makes the name match regardless of the server's case.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  std::string value = line.substr(colon + 2);
  // Drops the last two bytes as the line end. Example: "Content-Length: 1234\r\n" gives "1234".
  if (value.size() >= 2) value.resize(value.size() - 2);
  if (name == "content-length") {
    // A value that does not start with digits gives 0.
    info.file_size = std::strtoll(value.c_str(), nullptr, 10);
  } else if (name == "content-md5") {
    info.content_md5 = value;
  } else if (name == "accept-ranges") {
    if (platform::EqualsNoCase(value, "none")) info.accept_ranges = false;
  }
  return total;
}

bool FetchFileInfo(const Options& options, CURL* curl, CURLM* multi, FileInfo& info, const std::atomic<bool>& stopped) {
  // The reset clears options left by an earlier attempt on the same handle.
  curl_easy_reset(curl);
  const Options& o = options;
  SetCurlOption(o, curl, CURLOPT_VERBOSE, 0L, "curl_easy_setopt(curl, CURLOPT_VERBOSE, 0L) failed, return: %ld.\n");
  SetCurlOption(o, curl, CURLOPT_NOSIGNAL, 1L, "curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L) failed, return: %ld.\n");
  SetCurlOption(o, curl, CURLOPT_URL, o.url.c_str(),
                "curl_easy_setopt(curl, CURLOPT_URL, url.c_str()) failed, return: %ld.\n");
  if (o.fetch_file_info_head_method) {
    SetCurlOption(o, curl, CURLOPT_NOBODY, 1L, "curl_easy_setopt(curl, CURLOPT_NOBODY, 1L) failed, return: %ld.\n");
  } else {
    SetCurlOption(o, curl, CURLOPT_NOBODY, 0L, "curl_easy_setopt(curl, CURLOPT_NOBODY, 0L) failed, return: %ld.\n");
  }
  SetCurlOption(o, curl, CURLOPT_FOLLOWLOCATION, 1L,
                "curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L) failed, return: %ld.\n");
  SetPeerOptions(o, curl);
  SetCurlOption(o, curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(o.network_conn_timeout),
                "curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, options_->network_conn_timeout) failed, return: "
                "%ld.\n");
  SetCurlOption(o, curl, CURLOPT_WRITEFUNCTION, &WriteBodyCallback,
                "curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, __WriteBodyCallback) failed, return: %ld.\n");
  SetCurlOption(o, curl, CURLOPT_HEADERFUNCTION, &WriteHeaderCallback,
                "curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, __WriteHeaderCallback) failed, return: %ld.\n");
  SetCurlOption(o, curl, CURLOPT_HEADERDATA, static_cast<void*>(&info),
                "curl_easy_setopt(curl, CURLOPT_HEADERDATA, (void*)&fileInfo) failed, return: %ld.\n");
  // Set even when empty: an empty proxy is none at all, never one from the environment.
  SetCurlOption(o, curl, CURLOPT_PROXY, o.proxy.c_str(),
                "curl_easy_setopt(curl, CURLOPT_PROXY, options_->proxy.c_str()) failed, return: %ld.\n");
  HeaderList header_chunk(MakeHeaderList(o.http_headers));
  if (header_chunk) {
    SetCurlOption(o, curl, CURLOPT_HTTPHEADER, header_chunk.get(),
                  "curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headerChunk) failed, return: %ld.\n");
  }

  const CURLcode code = Perform(curl, multi, stopped);
  // The header option is cleared before the list is freed, so the handle keeps no pointer to it.
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
  header_chunk.reset();
  if (code != CURLE_OK) {
    log_output(o.log_functor, "curl_easy_perform failed, CURLcode: %ld(%s).\n", static_cast<long>(code),
               curl_easy_strerror(code));
    return false;
  }
  char* redirect_url = nullptr;
  if (curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &redirect_url) == CURLE_OK && redirect_url) {
    info.redirect_url = redirect_url;
  }
  long response_code = 0;
  const CURLcode info_code = curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response_code);
  if (info_code != CURLE_OK) {
    log_output(o.log_functor, "Get CURLINFO_RESPONSE_CODE failed, CURLcode: %ld(%s).\n", static_cast<long>(info_code),
               curl_easy_strerror(info_code));
    return false;
  }
  // Only the codes listed count as an answer. Any other code, 206 included, fails the attempt, and
  // the caller retries it.
  if (response_code == 200 || response_code == 350) return true;
  log_output(o.log_functor, "HTTP response code error, code: %ld.\n", response_code);
  return false;
}

}  // namespace shuttle
