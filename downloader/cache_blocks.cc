/*
 * Hands out write-cache blocks under one mutex, reusing the smallest kept block that fits and
 * otherwise allocating a new one. allocated_ counts every block made and not yet dropped, whether
 * handed out or kept.
 */
#include "downloader/cache_blocks.h"

#include <algorithm>
#include <new>

namespace shuttle {

CacheBlock CacheBlocks::take(int64_t size) {
  std::lock_guard<std::mutex> hold(mutex_);
  return take_locked(size, false);
}

CacheBlock CacheBlocks::take_spare(int64_t size) {
  std::lock_guard<std::mutex> hold(mutex_);
  return take_locked(size, true);
}

void CacheBlocks::give_back(CacheBlock block) {
  if (!block) return;
  std::lock_guard<std::mutex> hold(mutex_);
  kept_.push_back(std::move(block));
}

int64_t CacheBlocks::allocated() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return allocated_;
}

CacheBlock CacheBlocks::take_locked(int64_t size, bool within_budget) {
  if (size <= 0) return {};
  // The smallest kept block that is large enough.
  auto best = kept_.end();
  for (auto it = kept_.begin(); it != kept_.end(); ++it) {
    // This is a best fit. With kept blocks of 1 and 4 MiB, a 2 MiB request gets the 4 MiB block; a
    // reused block leaves allocated_ unchanged.
    if (it->size >= size && (best == kept_.end() || it->size < best->size)) best = it;
  }
  if (best != kept_.end()) {
    CacheBlock block = std::move(*best);
    kept_.erase(best);
    return block;
  }
  // Kept blocks too small for anyone asking this much go first, so memory stays near the budget.
  std::sort(kept_.begin(), kept_.end(), [](const CacheBlock& a, const CacheBlock& b) { return a.size < b.size; });
  // Blocks are dropped smallest first. With a budget of 8, allocated 8 and kept blocks {1, 2},
  // asking for 3 drops the 1 (7+3>8), then the 2 (5+3=8), and stops.
  while (!kept_.empty() && allocated_ + size > budget_) {
    allocated_ -= kept_.front().size;
    kept_.erase(kept_.begin());
  }
  if (within_budget && allocated_ + size > budget_) return {};
  // take makes the block even past the budget. A failed nothrow allocation gives an empty block
  // and leaves allocated_ unchanged.
  CacheBlock block{std::unique_ptr<char[]>(new (std::nothrow) char[static_cast<size_t>(size)]), size};
  if (block) allocated_ += size;
  return block;
}

}  // namespace shuttle
