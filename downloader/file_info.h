// The file-information request of a run: one request for the resource's size, Content-MD5 and range
// support, sent before any slice is planned.
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "downloader/curl_handles.h"
#include "downloader/options.h"

namespace shuttle {

// What the server said of the resource. One record serves every attempt of a run; a failed
// attempt leaves what it filled in.
struct FileInfo {
  bool accept_ranges = true;
  int64_t file_size = -1;  // -1: the server gave no size
  std::string content_md5;
  std::string redirect_url;
};

// One libcurl easy handle, cleaned up with its holder.
class ScopedCurl {
 public:
  ScopedCurl() : curl_(curl_easy_init()) {}
  CURL* get() const { return curl_.get(); }

 private:
  const EasyHandle curl_;
};

// libcurl's header callback for the request: takes one header line into the FileInfo record.
size_t WriteHeaderCallback(char* bytes, size_t size, size_t count, void* file_info);

// One attempt on `handle` (reset to libcurl's defaults first), driven on `multi`, where nothing else
// runs meanwhile: true when the server answered 200 or 350. `stopped` ends the attempt early,
// without waiting for the connect time-out.
bool FetchFileInfo(const Options& options, CURL* handle, CURLM* multi, FileInfo& info,
                   const std::atomic<bool>& stopped);

}  // namespace shuttle
