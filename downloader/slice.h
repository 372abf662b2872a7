// One byte range of the resource, fetched by one libcurl transfer on the run's multi handle. Received
// bytes gather in the slice's memory cache and reach the temporary file at the range's position;
// `capacity` counts the bytes of the range already in the file, so that a later transfer, or a later
// run through the index file, continues after them. A slice never writes outside its range.
//
// In a run (WriteThrough) the cache is bookkeeping only: received bytes go straight from libcurl's
// buffer into the file, and count as cached until the cache would have been written out. Sizes,
// the moments `capacity` grows and the log lines stay those of the memory cache, without its memory,
// its extra copy or a multi-megabyte write holding the transfers up.
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "downloader/curl_handles.h"
#include "downloader/options.h"
#include "downloader/target_file.h"

namespace shuttle {

enum SliceStatus : int32_t {
  SLICE_IDLE = 0,         // not started: made, or resumed incomplete
  SLICE_STARTING = 1,     // chosen by the run, just before its start
  SLICE_DOWNLOADING = 2,  // its transfer is on the multi handle
  SLICE_FAILED = 3,       // its start failed, or its transfer failed or ended short
  SLICE_COMPLETED = 4,    // its range is full, or an open-ended transfer was accepted
  SLICE_ENDED = 5,        // an open-ended transfer ended without error, not yet accepted
};

class Slice {
 public:
  // `end` -1 is an open end. `source_url` is what the transfer fetches; `target` the temporary file.
  // A slice whose range is already full in the file starts SLICE_COMPLETED, any other SLICE_IDLE.
  Slice(const Options& options, std::shared_ptr<TargetFile> target, std::string source_url, int32_t index,
        int64_t begin, int64_t end, int64_t capacity);
  virtual ~Slice();
  Slice(const Slice&) = delete;
  Slice& operator=(const Slice&) = delete;

  // Makes the transfer from begin + capacity to the range's end with a cache of `cache_size` bytes
  // (none when 0 or when it cannot be had) and a receive cap of `max_speed` bytes a second (none
  // when 0 or less), and adds it to `multi`. A failure leaves the slice SLICE_FAILED.
  Result start(CURLM* multi, int64_t cache_size, int64_t max_speed);
  // Ends the transfer (taking it off `multi` when given) and writes the cache out, or discards
  // the unfinished data as `unfinished_slice_policy` says; frees the cache. FLUSH_TMP_FILE_FAILED
  // when a write fell short.
  Result stop(CURLM* multi);
  // Writes the cache to the file; false when a write fell short (the unwritten bytes are lost).
  bool WriteOut();
  // Takes received bytes into the cache, or into the file when the cache is full; false refuses
  // them, which ends the transfer with a write error.
  bool Receive(const char* bytes, int64_t count);
  // Called on the writing thread each time bytes of the range have reached the file, so that the
  // plan's owner can record them at once.
  void set_write_listener(std::function<void()> listener) { write_listener_ = std::move(listener); }
  // From the next start on, received bytes go straight to the file (see above).
  void WriteThrough() { write_through_ = true; }

  int32_t index() const { return index_; }
  int64_t begin() const { return begin_; }
  int64_t end() const { return end_; }
  // Bytes of the range in the file, and bytes in the cache; both may be read from any thread.
  int64_t capacity() const { return capacity_.load(std::memory_order_relaxed); }
  int64_t disk_cache_used() const { return disk_cache_used_.load(std::memory_order_relaxed); }
  int64_t bytes_held() const { return capacity() + disk_cache_used(); }
  // The range has an end and every byte of it is held.
  bool is_full() const { return end_ != -1 && end_ - begin_ + 1 == bytes_held(); }

  SliceStatus status() const { return status_; }
  void set_status(SliceStatus status) { status_ = status; }
  int32_t failed_times() const { return failed_times_; }
  void AddFailure() { ++failed_times_; }
  // The transfer's handle, to match the multi handle's messages; null when not started.
  CURL* transfer() const { return curl_.get(); }

 private:
  // Under lock_: the cache to the file. False when the write fell short; `log_failure` says whether
  // that is logged.
  bool WriteCacheLocked(bool log_failure);
  int64_t WriteAtEndLocked(const char* bytes, int64_t count);
  // Under lock_: receive for a slice that writes through.
  bool ReceiveThroughLocked(const char* bytes, int64_t count);
  void FreeCache();
  void EndTransfer(CURLM* multi);
  void Discard();
  // libcurl's write function: the body's bytes for the slice in `data`.
  static size_t WriteBodyCallback(char* bytes, size_t size, size_t count, void* data);
  // The transfer's answer carries the bytes from the offset asked for.
  bool ResponseMatchesRequest();

  const Options& options_;
  const std::shared_ptr<TargetFile> target_;
  const std::string source_url_;
  const int32_t index_;
  const int64_t begin_;
  const int64_t end_;
  std::atomic<int64_t> capacity_;
  EasyHandle curl_;
  int64_t requested_from_ = 0;  // the file offset the current transfer asked to start at
  HeaderList header_chunk_;
  int64_t cache_size_ = 0;
  std::atomic<int64_t> disk_cache_used_{0};
  std::unique_ptr<char[]> cache_;
  SliceStatus status_;
  int32_t failed_times_ = 0;
  std::mutex lock_;
  std::function<void()> write_listener_;
  bool write_through_ = false;
};

}  // namespace shuttle
