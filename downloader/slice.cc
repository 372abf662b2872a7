/*
 * Fetches one byte range of the target through its own libcurl easy handle on a shared multi
 * handle. start builds and registers the handle; libcurl then passes body bytes through
 * WriteBodyCallback into Receive, which checks the limits and then caches the bytes, writes them
 * at the slice's end offset, or in write-through mode writes them at once and only delays counting
 * them. capacity_ counts the bytes stored in the file and disk_cache_used_ the bytes held back.
 * stop unregisters the handle and keeps or drops the data by status and policy.
 */
#include "downloader/slice.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "downloader/curl_settings.h"
#include "downloader/log_output.h"

namespace shuttle {
namespace {

constexpr long kReceiveBufferSize = 256 * 1024;

}  // namespace

// A bounded slice whose stored bytes already fill begin..end starts completed (begin 0, end 999,
// capacity 1000); an open-ended slice (end -1) starts idle whatever it holds.
Slice::Slice(const Options& options, std::shared_ptr<TargetFile> target, std::string source_url, int32_t index,
             int64_t begin, int64_t end, int64_t capacity)
    : options_(options),
      target_(std::move(target)),
      source_url_(std::move(source_url)),
      index_(index),
      begin_(begin),
      end_(end),
      capacity_(capacity),
      status_(end != -1 && end - begin + 1 == capacity ? SLICE_COMPLETED : SLICE_IDLE) {}

Slice::~Slice() = default;

// The status is set to downloading before anything can fail, so each failure path below sets
// SLICE_FAILED itself. In write-through mode no buffer is allocated, but cache_size_ still bounds
// how many bytes are held back from capacity_.
Result Slice::start(CURLM* multi, int64_t cache_size, int64_t max_speed) {
  status_ = SLICE_DOWNLOADING;
  cache_size_ = cache_size > 0 ? cache_size : 0;
  if (cache_size_ > 0 && !write_through_) {
    // nothrow: when the cache cannot be allocated, the slice falls back to direct writes instead
    // of aborting the start.
    cache_.reset(new (std::nothrow) char[static_cast<size_t>(cache_size_)]);
    if (!cache_) cache_size_ = 0;
  }

  curl_.reset(curl_easy_init());
  if (!curl_) {
    log_output(options_.log_functor, "curl_easy_init failed.\n");
    FreeCache();
    status_ = SLICE_FAILED;
    return INIT_CURL_FAILED;
  }

  // Only the range option and the multi registration below can fail the start; the settings made
  // here do not change the returned result.
  const Options& o = options_;
  SetCurlOption(o, curl_.get(), CURLOPT_VERBOSE, 0L,
                "curl_easy_setopt(curl_.get(), CURLOPT_VERBOSE, 0L) failed, return: %ld.\n");
  SetCurlOption(o, curl_.get(), CURLOPT_URL, source_url_.c_str(),
                "curl_easy_setopt(curl_.get(), CURLOPT_URL, (redirect_url.length() > 0 ? redirect_url.c_str() : "
                "url.c_str())) failed, return: %ld.\n");
  // Set even when empty: an empty proxy is none at all, never one from the environment.
  SetCurlOption(
      o, curl_.get(), CURLOPT_PROXY, o.proxy.c_str(),
      "curl_easy_setopt(curl_.get(), CURLOPT_PROXY, slice_manager_->options()->proxy.c_str()) failed, return: "
      "%ld.\n");
  SetCurlOption(o, curl_.get(), CURLOPT_NOSIGNAL, 1L,
                "curl_easy_setopt(curl_.get(), CURLOPT_NOSIGNAL, 1L) failed, return: %ld.\n");
  SetCurlOption(o, curl_.get(), CURLOPT_FOLLOWLOCATION, 1L,
                "curl_easy_setopt(curl_.get(), CURLOPT_FOLLOWLOCATION, 1L) failed, return: %ld.\n");
  SetPeerOptions(o, curl_.get());
  // A min_speed of -1 turns the stall check off by zeroing both limits; any other value, with its
  // duration, becomes libcurl's low-speed abort.
  if (o.min_speed == -1) {
    SetCurlOption(o, curl_.get(), CURLOPT_LOW_SPEED_LIMIT, 0L,
                  "curl_easy_setopt(curl_.get(), CURLOPT_LOW_SPEED_LIMIT, 0L) failed, return: %ld.\n");
    SetCurlOption(o, curl_.get(), CURLOPT_LOW_SPEED_TIME, 0L,
                  "curl_easy_setopt(curl_.get(), CURLOPT_LOW_SPEED_TIME, 0L) failed, return: %ld.\n");
  } else {
    SetCurlOption(o, curl_.get(), CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(o.min_speed),
                  "curl_easy_setopt(curl_.get(), CURLOPT_LOW_SPEED_LIMIT, slice_manager_->options()->min_speed) "
                  "failed, return: %ld.\n");
    SetCurlOption(
        o, curl_.get(), CURLOPT_LOW_SPEED_TIME, static_cast<long>(o.min_speed_duration),
        "curl_easy_setopt(curl_.get(), CURLOPT_LOW_SPEED_TIME, slice_manager_->options()->min_speed_duration) "
        "failed, return: %ld.\n");
  }
  SetCurlOption(o, curl_.get(), CURLOPT_NOPROGRESS, 1L,
                "curl_easy_setopt(curl_.get(), CURLOPT_NOPROGRESS, 1L) failed, return: %ld.\n");
  if (max_speed > 0) {
    SetCurlOption(o, curl_.get(), CURLOPT_MAX_RECV_SPEED_LARGE, static_cast<curl_off_t>(max_speed),
                  "curl_easy_setopt(curl_.get(), CURLOPT_MAX_RECV_SPEED_LARGE, (curl_off_t)max_speed) failed, "
                  "return: %ld.\n");
  }
  // Large reads: one pass of the run's loop then moves far more than libcurl's default 16 KiB.
  SetCurlOption(o, curl_.get(), CURLOPT_BUFFERSIZE, kReceiveBufferSize,
                "curl_easy_setopt(curl_.get(), CURLOPT_BUFFERSIZE, kReceiveBufferSize) failed, return: %ld.\n");
  SetCurlOption(o, curl_.get(), CURLOPT_FORBID_REUSE, 0L,
                "curl_easy_setopt(curl_.get(), CURLOPT_FORBID_REUSE, 0L) failed, return: %ld.\n");
  SetCurlOption(
      o, curl_.get(), CURLOPT_WRITEFUNCTION, &Slice::WriteBodyCallback,
      "curl_easy_setopt(curl_.get(), CURLOPT_WRITEFUNCTION, __SliceWriteBodyCallback) failed, return: %ld.\n");
  // The callback's data is this object, so the slice must outlive its handle's registration with
  // the multi handle.
  SetCurlOption(o, curl_.get(), CURLOPT_WRITEDATA, static_cast<void*>(this),
                "curl_easy_setopt(curl_.get(), CURLOPT_WRITEDATA, this) failed, return: %ld.\n");
  if (!o.http_headers.empty()) {
    header_chunk_.reset(MakeHeaderList(o.http_headers));
    SetCurlOption(o, curl_.get(), CURLOPT_HTTPHEADER, header_chunk_.get(),
                  "curl_easy_setopt(curl_.get(), CURLOPT_HTTPHEADER, header_chunk_) failed, return: %ld.\n");
  }

  // The request resumes after the bytes already counted: with begin 1000 and capacity 250 it
  // starts at 1250, and requested_from_ keeps 1250 for the response check.
  const int64_t from = begin_ + capacity();
  requested_from_ = from;
  CURLcode range_code;
  if (end_ == -1) {
    range_code = curl_easy_setopt(curl_.get(), CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(from));
    log_output(o.log_functor, "Slice<%d>, Range: %lld-INFINITE.\n", index_, static_cast<long long>(from));
    if (range_code != CURLE_OK) {
      log_output(o.log_functor, "CURLOPT_RESUME_FROM_LARGE failed: %ld(%s).\n", static_cast<long>(range_code),
                 curl_easy_strerror(range_code));
    }
  } else {
    char range[64];
    // The bounds are inclusive, as HTTP ranges are: from 1250 to end 1999 gives "1250-1999", which
    // is 750 bytes.
    std::snprintf(range, sizeof range, "%lld-%lld", static_cast<long long>(from), static_cast<long long>(end_));
    range_code = curl_easy_setopt(curl_.get(), CURLOPT_RANGE, range);
    log_output(o.log_functor, "Slice<%d>, Range: %s.\n", index_, range);
    if (range_code != CURLE_OK) {
      log_output(o.log_functor, "CURLOPT_RANGE failed: %ld(%s).\n", static_cast<long>(range_code),
                 curl_easy_strerror(range_code));
    }
  }
  if (range_code != CURLE_OK) {
    EndTransfer(nullptr);
    FreeCache();
    status_ = SLICE_FAILED;
    return SET_CURL_OPTION_FAILED;
  }

  const CURLMcode add_code = curl_multi_add_handle(multi, curl_.get());
  if (add_code != CURLM_OK) {
    log_output(o.log_functor, "curl_multi_add_handle failed: %ld(%s).\n", static_cast<long>(add_code),
               curl_multi_strerror(add_code));
    EndTransfer(nullptr);
    FreeCache();
    status_ = SLICE_FAILED;
    return ADD_CURL_HANDLE_FAILED;
  }
  return SUCCESSED;
}

// The handle is removed first, so no callback adds bytes while the data is kept or dropped. A
// downloading slice is discarded only under policy 0 and a failed one under 0 or 1; the cache is
// freed in every case.
Result Slice::stop(CURLM* multi) {
  EndTransfer(multi);
  bool written = true;
  switch (status_) {
    case SLICE_DOWNLOADING:
      if (options_.unfinished_slice_policy == 0) {
        Discard();
      } else {
        written = WriteOut();
      }
      break;
    case SLICE_FAILED:
      if (options_.unfinished_slice_policy == 0 || options_.unfinished_slice_policy == 1) {
        Discard();
      } else {
        written = WriteOut();
      }
      break;
    default:
      // An open-ended transfer that ended is kept like a completed one: dropping its data would
      // lose the file's last bytes, or refetch a resource without ranges for ever.
      written = WriteOut();
      break;
  }
  FreeCache();
  return written ? SUCCESSED : FLUSH_TMP_FILE_FAILED;
}

bool Slice::WriteOut() {
  if (write_through_) {
    std::lock_guard<std::mutex> hold(lock_);
    // The cached bytes are in the file already: writing the cache out is counting them.
    const int64_t cached = disk_cache_used_.exchange(0, std::memory_order_relaxed);
    if (cached > 0) {
      capacity_.fetch_add(cached, std::memory_order_relaxed);
      if (write_listener_) write_listener_();
    }
    return true;
  }
  // With no buffer outside write-through mode, nothing is held back and there is nothing to write.
  if (!cache_) return true;
  std::lock_guard<std::mutex> hold(lock_);
  return WriteCacheLocked(true);
}

bool Slice::Receive(const char* bytes, int64_t count) {
  if (!bytes || count <= 0) return true;
  std::lock_guard<std::mutex> hold(lock_);
  if (!target_) return false;
  const int64_t used = disk_cache_used();
  // The check counts stored bytes, held-back bytes and the new block: with begin 0, end 999, 900
  // stored and 50 cached, a 100-byte block gives 1050 > 1000 and is refused.
  if (end_ != -1 && capacity() + used + count > end_ - begin_ + 1) {
    log_output(options_.log_functor, "Slice<%d> received more than its range holds, refused: %lld bytes.\n", index_,
               static_cast<long long>(count));
    return false;
  }
  // An open-ended slice is bounded by the file limit instead, measured from the file's start,
  // which is why begin_ is added.
  if (end_ == -1 && options_.max_file_size >= 0 && begin_ + capacity() + used + count > options_.max_file_size) {
    log_output(options_.log_functor, "Slice<%d> received more than the file may hold, refused: %lld bytes.\n", index_,
               static_cast<long long>(count));
    return false;
  }
  if (write_through_) return ReceiveThroughLocked(bytes, count);
  // With no buffer, each block goes straight to the file and must land whole.
  if (!cache_) return WriteAtEndLocked(bytes, count) == count;
  if (cache_size_ - used >= count) {
    std::memcpy(cache_.get() + used, bytes, static_cast<size_t>(count));
    disk_cache_used_.store(used + count, std::memory_order_relaxed);
    return true;
  }
  // Otherwise the cache is flushed first without logging, so the file stays in order. A block no
  // larger than the cache then starts a new cache, and a larger one is written straight: with a
  // cache of 100, 80 held and a 50-byte block, the 80 are written and the 50 cached.
  if (!WriteCacheLocked(false)) return false;
  if (count <= cache_size_) {
    std::memcpy(cache_.get(), bytes, static_cast<size_t>(count));
    disk_cache_used_.store(count, std::memory_order_relaxed);
    return true;
  }
  const int64_t written = WriteAtEndLocked(bytes, count);
  if (written < count) {
    log_output(options_.log_functor, "Warning: only write a part of buffer to file: %lld/%lld.\n",
               static_cast<long long>(written), static_cast<long long>(count));
    return false;
  }
  return true;
}

// The block is written at once, after the stored and held-back bytes; the cache only delays when
// capacity_ grows. With a cache of 100, 80 held and a 50-byte block, 80 move to capacity_ and 50
// stay held; a 150-byte block moves 230.
bool Slice::ReceiveThroughLocked(const char* bytes, int64_t count) {
  const int64_t cached = disk_cache_used();
  const int64_t written = target_->write(begin_ + capacity() + cached, bytes, count);
  if (written < count) {
    // What did land follows the cached bytes, and counts with them.
    disk_cache_used_.fetch_add(written, std::memory_order_relaxed);
    if (cache_size_ > 0) {
      log_output(options_.log_functor, "Warning: only write a part of buffer to file: %lld/%lld.\n",
                 static_cast<long long>(written), static_cast<long long>(count));
    }
    return false;
  }
  if (cache_size_ - cached >= count) {
    disk_cache_used_.fetch_add(count, std::memory_order_relaxed);
    return true;
  }
  // The cache would be full: what it held counts as written out, and the block is cached in its
  // place, or counts as written straight when it is larger than the whole cache.
  disk_cache_used_.store(count <= cache_size_ ? count : 0, std::memory_order_relaxed);
  capacity_.fetch_add(count <= cache_size_ ? cached : cached + count, std::memory_order_relaxed);
  if (write_listener_) write_listener_();
  return true;
}

// Returning anything other than the full count makes libcurl abort the transfer with a write
// error, which is how a wrong response or a refused block ends it.
size_t Slice::WriteBodyCallback(char* bytes, size_t size, size_t count, void* data) {
  Slice* slice = static_cast<Slice*>(data);
  const size_t total = size * count;
  if (!slice->ResponseMatchesRequest()) return 0;
  return slice->Receive(bytes, static_cast<int64_t>(total)) ? total : 0;
}

bool Slice::ResponseMatchesRequest() {
  // A server that ignores the range answers 200 with the resource from its first byte: asked for a
  // later offset, those bytes would land in the file as this range's. An error page is never the
  // range's bytes.
  long status = 0;
  curl_easy_getinfo(curl_.get(), CURLINFO_RESPONSE_CODE, &status);
  // A 200 is accepted only for a request from offset 0, where the whole resource is exactly what
  // was asked for.
  if (status == 206 || (status == 200 && requested_from_ == 0)) return true;
  log_output(options_.log_functor, "Slice<%d> was answered %ld instead of its range, refused.\n", index_, status);
  return false;
}

// The held count is cleared before writing, so after a failed flush nothing is held and capacity_
// counts only what reached the file.
bool Slice::WriteCacheLocked(bool log_failure) {
  const int64_t cached = disk_cache_used_.exchange(0, std::memory_order_relaxed);
  if (cached < 1) return true;
  const int64_t written = target_ ? WriteAtEndLocked(cache_.get(), cached) : 0;
  if (written == cached) return true;
  if (log_failure) {
    log_output(options_.log_functor, "Slice[%d] flush to disk failed: %lld/%lld.\n", index_,
               static_cast<long long>(written), static_cast<long long>(cached));
  }
  return false;
}

// The write position is the slice's first byte not yet counted; a short write still advances the
// count by what landed, so the next write continues behind it.
int64_t Slice::WriteAtEndLocked(const char* bytes, int64_t count) {
  const int64_t written = target_->write(begin_ + capacity(), bytes, count);
  capacity_.fetch_add(written, std::memory_order_relaxed);
  if (written > 0 && write_listener_) write_listener_();
  return written;
}

void Slice::FreeCache() {
  cache_.reset();
  cache_size_ = 0;
  disk_cache_used_.store(0, std::memory_order_relaxed);
}

// libcurl requires removing the easy handle from the multi handle before freeing it; with no multi
// handle it is only freed, and CALL_MULTI_PERFORM is not logged as a failure.
void Slice::EndTransfer(CURLM* multi) {
  if (curl_ && multi) {
    const CURLMcode code = curl_multi_remove_handle(multi, curl_.get());
    if (code != CURLM_OK && code != CURLM_CALL_MULTI_PERFORM) {
      log_output(options_.log_functor, "curl_multi_remove_handle failed: %ld(%s).\n", static_cast<long>(code),
                 curl_multi_strerror(code));
    }
  }
  curl_.reset();
  header_chunk_.reset();
}

// The stored count is dropped, so the next start requests the range from its beginning and
// overwrites what is on disk.
void Slice::Discard() {
  capacity_.store(0, std::memory_order_relaxed);
  disk_cache_used_.store(0, std::memory_order_relaxed);
}

}  // namespace shuttle
