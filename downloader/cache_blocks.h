// The write-cache memory of one run. Slices take a block when they start and when a full cache has
// gone to the writer; blocks come back once written and are handed out again, so a run faults its
// cache pages in once instead of for every slice.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace shuttle {

struct CacheBlock {
  std::unique_ptr<char[]> bytes;
  int64_t size = 0;
  explicit operator bool() const { return bytes != nullptr; }
};

class CacheBlocks {
 public:
  // `budget`: the bytes all blocks may add up to when a slice asks for a spare one.
  explicit CacheBlocks(int64_t budget) : budget_(budget) {}
  CacheBlocks(const CacheBlocks&) = delete;
  CacheBlocks& operator=(const CacheBlocks&) = delete;

  // A block of at least `size` bytes for a starting slice: a kept one when one is large enough,
  // else a new one (kept blocks that are too small go first while the budget is passed). Empty
  // only when the memory cannot be had.
  CacheBlock take(int64_t size);
  // The same, but a new block only while the budget allows it: empty means "wait for one back".
  CacheBlock take_spare(int64_t size);
  // A block that is no longer in use, kept for the next taker.
  void give_back(CacheBlock block);
  // Bytes of all blocks, in use or kept.
  int64_t allocated() const;

 private:
  CacheBlock take_locked(int64_t size, bool within_budget);

  const int64_t budget_;
  mutable std::mutex mutex_;
  int64_t allocated_ = 0;
  std::vector<CacheBlock> kept_;
};

}  // namespace shuttle
