/*
 * Runs the POST, download and upload transfers on handles from NewEasyHandle, steering libcurl
 * through callbacks. Answer bodies and headers are capped in memory, a download streams into a
 * DownloadFile, and an upload is read from its open file in pieces. Each transfer reports its
 * CgiMonitor after the handle is gone. The exception is a local file that cannot be opened, which
 * returns unreported. error_code holds libcurl's code, or a C runtime number for local failures.
 */
#include "common/portable/webclient/curl_transfer.h"

#include <algorithm>
#include <cerrno>

#include "common/portable/webclient/cgi_monitor.h"
#include "common/portable/webclient/curl_handle.h"
#include "common/portable/webclient/download_file.h"
#include "common/portable/webclient/web_settings.h"
#include "platform/core/win_error.h"
#include "platform/files/no_link_folder.h"

namespace web_client::curl {
namespace {

// Claims every byte so libcurl keeps going; the upload's answer is thrown away.
size_t DiscardCallback(char*, size_t size, size_t count, void*) { return size * count; }

size_t WriteFileCallback(char* data, size_t size, size_t count, void* file) {
  const size_t bytes = size * count;
  // Returning 0 makes libcurl end with CURLE_WRITE_ERROR; Download turns the too-large case into
  // CURLE_FILESIZE_EXCEEDED.
  return static_cast<DownloadFile*>(file)->Write(data, bytes) == DownloadFile::Outcome::kWritten ? bytes : 0;
}

int32_t ResponseCode(CURL* handle) {
  long code = 0;
  // Stays 0 when no response arrived.
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &code);
  return static_cast<int32_t>(code);
}

void CollectHeaders(CURL* handle, HttpResponse* response) {
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, response);
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, WriteHeaderCallback);
}

// The C runtime's number for why a file to upload, or a download's file, could not be opened.
int32_t RuntimeErrorOf(uint32_t windows_error) {
  switch (windows_error) {
    case platform::kErrorFileNotFound:
    case platform::kErrorPathNotFound:
    case platform::kErrorBadPathname:
      return ENOENT;
    case platform::kErrorDiskFull:
      return ENOSPC;
    case platform::kErrorAccessDenied:
    case platform::kErrorDirectory:
      return EACCES;
    default:
      return EIO;
  }
}

// The file being uploaded, read at the transfer's own pace.
struct UploadSource {
  platform::HostFile* file;
  int64_t offset;
  int64_t size;  // as announced in the form; a file cut short meanwhile ends the transfer
  const std::atomic<bool>* cancelled;
};

size_t ReadUploadCallback(char* buffer, size_t size, size_t count, void* arg) {
  auto* source = static_cast<UploadSource*>(arg);
  // Clamped to what remains of the announced size: with size 100, offset 90 and a 64-byte buffer,
  // 10 bytes are asked for.
  const int64_t want = std::min<int64_t>(static_cast<int64_t>(size * count), source->size - source->offset);
  if (want <= 0) return 0;
  const int64_t got = source->file->ReadAt(source->offset, buffer, want);
  // A read that fails or finds the file shorter than announced aborts the transfer instead of
  // sending a short part.
  if (got <= 0) return CURL_READFUNC_ABORT;
  source->offset += got;
  return static_cast<size_t>(got);
}

int SeekUploadCallback(void* arg, curl_off_t offset, int origin) {
  auto* source = static_cast<UploadSource*>(arg);
  // libcurl rewinds the part when it must send it again. Only absolute positions inside the
  // announced size are accepted.
  if (origin != SEEK_SET || offset < 0 || offset > source->size) return CURL_SEEKFUNC_FAIL;
  source->offset = static_cast<int64_t>(offset);
  return CURL_SEEKFUNC_OK;
}

int UploadProgressCallback(void* arg, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* source = static_cast<UploadSource*>(arg);
  // A nonzero return makes libcurl abort with CURLE_ABORTED_BY_CALLBACK.
  return source->cancelled->load() ? 1 : 0;
}

}  // namespace

size_t WriteBodyCallback(char* data, size_t size, size_t count, void* response) {
  std::string& body = static_cast<HttpResponse*>(response)->body;
  // The whole piece is refused, not trimmed. For example, a body 10 bytes under the cap that is
  // given a 20-byte piece is cleared and the transfer ends.
  if (body.size() + size * count > kMaxAnswerBytes) {
    body.clear();
    return 0;  // libcurl ends the transfer: CURLE_WRITE_ERROR
  }
  body.append(data, size * count);
  return size * count;
}

size_t WriteHeaderCallback(char* data, size_t size, size_t count, void* response) {
  std::string& header = static_cast<HttpResponse*>(response)->header;
  // Unlike the body, the header text already collected is kept when the cap is hit.
  if (header.size() + size * count > kMaxAnswerBytes) return 0;
  header.append(data, size * count);
  return size * count;
}

HttpResponse PerformPost(const std::string& url, curl_slist* headers, const std::string& body,
                         int connect_timeout_ms, int timeout_ms, const std::string& proxy) {
  // Built first, so the reported time also covers setting up the handle.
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
    // libcurl does not copy POSTFIELDS, so `body` must live until Perform returns; as a parameter
    // of this call, it does.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    if (connect_timeout_ms != 0) curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect_timeout_ms));
    // A zero connect time-out above is left unset, so libcurl's default applies; a zero total
    // time-out takes QueryTimeout().
    const long total_ms = timeout_ms != 0 ? timeout_ms : static_cast<long>(QueryTimeout().count());
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, total_ms);
    response.error_code = Perform(h);
    response.http_code = ResponseCode(h);
  } else {
    // A handle that could not be made or set up to verify its peers sends nothing, but the request
    // is still reported.
    response.error_code = CURLE_FAILED_INIT;
  }
  // The handle was declared in the if, so it is already cleaned up here.
  monitor.Report(response);
  return response;
}

HttpResponse Download(const std::string& url, platform::WStringView path, uint64_t max_bytes) {
  CgiMonitor monitor(url);
  HttpResponse response;
  DownloadFile file(path, max_bytes);
  // The file is opened before any network work. On failure the function returns before the monitor
  // is asked to report.
  if (platform::Result<> opened = file.Open(); !opened.ok()) {
    response.error_code = RuntimeErrorOf(opened.error());
    return response;
  }
  if (EasyHandle handle = NewEasyHandle(std::string())) {
    CURL* h = handle.get();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &file);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, WriteFileCallback);
    // A length announced past the cap is refused before any of the body comes.
    if (max_bytes != kNoSizeLimit) curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(max_bytes));
    CollectHeaders(h, &response);
    response.error_code = Perform(h);
    // Checked before libcurl's code, which after the write callback's refusal is only
    // CURLE_WRITE_ERROR.
    if (file.too_large()) {
      response.error_code = CURLE_FILESIZE_EXCEEDED;
    } else if (response.error_code == CURLE_OK && !file.Commit().ok()) {
      // Bytes that never reached the disk are a failed download, not a complete one.
      response.error_code = CURLE_WRITE_ERROR;
    }
    response.http_code = ResponseCode(h);
  } else {
    response.error_code = CURLE_FAILED_INIT;
  }
  monitor.Report(response);
  return response;
}

HttpResponse UploadFile(const std::string& url, platform::WStringView path, int timeout_ms,
                        const std::atomic<bool>* cancelled) {
  HttpResponse response;
  // As in Download, a file that cannot be opened returns before any report.
  platform::Result<std::unique_ptr<platform::HostFile>> opened = platform::NoLinkFolder::OpenFile(path);
  if (!opened.ok()) {
    // Never an empty part in place of a file that cannot be read: the server would take it.
    response.error_code = RuntimeErrorOf(opened.error());
    return response;
  }
  UploadSource source{opened->get(), 0, opened->get()->Length(), cancelled};
  // A negative length ends the upload as EIO, unreported.
  if (source.size < 0) {
    response.error_code = EIO;
    return response;
  }
  // Holds the report's copy of the file's head: a 10-byte file gives 10 bytes, a 1 MiB file its
  // first 65536.
  std::string head(static_cast<size_t>(std::min<int64_t>(source.size, kUploadReportBytes)), '\0');
  const int64_t head_read = head.empty() ? 0 : source.file->ReadAt(0, head.data(), static_cast<int64_t>(head.size()));
  // A failed read leaves the report body empty; a short read keeps only what was read.
  head.resize(static_cast<size_t>(std::max<int64_t>(head_read, 0)));
  EasyHandle handle = NewEasyHandle(std::string());
  // The monitor starts only now, so reading the head is not timed.
  CgiMonitor monitor(url, std::move(head));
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
  // The part is read through `source`, which lives on this stack frame and has no free function.
  // So `source` and the open file must outlive Perform.
  curl_mime_data_cb(part, static_cast<curl_off_t>(source.size), ReadUploadCallback, SeekUploadCallback, nullptr,
                    &source);

  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_MIMEPOST, form);
  CollectHeaders(h, &response);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, DiscardCallback);
  if (timeout_ms != 0) curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout_ms));
  // The progress callback is installed only when the caller passed a flag, so the pointer it reads
  // is never null.
  if (cancelled) {
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, UploadProgressCallback);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &source);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  }
  response.error_code = Perform(h);
  response.http_code = ResponseCode(h);
  // The handle is cleaned up before the form it posted is freed, and before the report.
  handle.reset();
  curl_mime_free(form);
  monitor.Report(response);
  return response;
}

}  // namespace web_client::curl
