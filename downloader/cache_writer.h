// The writing thread of one run. Slices hand it their full caches; it writes them into the
// temporary file in the order given, so the transfer thread never waits for the disk. It also
// rewrites the index for the writes that reached the file, at most every 200 ms: a rewrite is a
// file replaced by rename, which costs milliseconds on a busy disk.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "downloader/cache_blocks.h"

namespace shuttle {

class Slice;

// One handed-off cache: `count` bytes of `block` for `slice`'s range, at file offset `offset`.
struct CacheWrite {
  Slice* slice = nullptr;
  CacheBlock block;
  int64_t offset = 0;
  int64_t count = 0;
  bool log_failure = false;  // a write-out, whose failure is logged (a full cache's is not)
};

class CacheWriter {
 public:
  // `blocks` takes the written blocks back; `block_back` is called after each (on the writing
  // thread), so that a slice waiting for a block can go on; `rewrite_index` rewrites the index.
  CacheWriter(CacheBlocks& blocks, std::function<void()> block_back, std::function<void()> rewrite_index);
  // Writes what is still queued and the index when it is owed, then ends the thread.
  ~CacheWriter();
  CacheWriter(const CacheWriter&) = delete;
  CacheWriter& operator=(const CacheWriter&) = delete;

  void add(CacheWrite write);
  // Bytes of some slice reached the file: the index is to be rewritten.
  void owe_index();
  // No block is queued or being written, so none will come back.
  bool idle() const;

 private:
  void run();

  CacheBlocks& blocks_;
  const std::function<void()> block_back_;
  const std::function<void()> rewrite_index_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<CacheWrite> queue_;
  int64_t in_hand_ = 0;  // writes queued or being written
  bool index_owed_ = false;
  bool ending_ = false;
  std::thread thread_;
};

}  // namespace shuttle
