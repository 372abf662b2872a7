/*
 * Runs one thread that pops queued writes in order, lets each slice write its block, returns the
 * block to the pool and calls block_back. It also rewrites the index when one is owed and at least
 * 200 ms have passed since the last rewrite. All state sits under one mutex, which is released
 * around every callback.
 */
#include "downloader/cache_writer.h"

#include "downloader/slice.h"
#include "platform/crash/thread_start.h"

namespace shuttle {
namespace {

constexpr auto kIndexInterval = std::chrono::milliseconds(200);

}  // namespace

CacheWriter::CacheWriter(CacheBlocks& blocks, std::function<void()> block_back, std::function<void()> rewrite_index)
    : blocks_(blocks), block_back_(std::move(block_back)), rewrite_index_(std::move(rewrite_index)) {
  // Started last, after every member the thread reads has been set.
  thread_ = platform::StartThread([this] { run(); });
}

CacheWriter::~CacheWriter() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    ending_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void CacheWriter::add(CacheWrite write) {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    queue_.push_back(std::move(write));
    ++in_hand_;
  }
  wake_.notify_all();
}

void CacheWriter::owe_index() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (index_owed_) return;
    index_owed_ = true;
  }
  wake_.notify_all();
}

bool CacheWriter::idle() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return in_hand_ == 0;
}

void CacheWriter::run() {
  // Steady time, not the process clock: this only spaces rewrites out, it measures nothing.
  auto last_index = std::chrono::steady_clock::now() - kIndexInterval;
  std::unique_lock<std::mutex> hold(mutex_);
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    // When ending with the queue drained, an owed index is written at once instead of waiting out
    // the interval.
    const bool index_due = index_owed_ && (now - last_index >= kIndexInterval || (ending_ && queue_.empty()));
    if (index_due) {
      index_owed_ = false;
      hold.unlock();
      if (rewrite_index_) rewrite_index_();
      last_index = std::chrono::steady_clock::now();
      hold.lock();
      continue;
    }
    if (!queue_.empty()) {
      CacheWrite write = std::move(queue_.front());
      queue_.pop_front();
      hold.unlock();
      CacheBlock block = write.slice->complete_write(write);
      blocks_.give_back(std::move(block));
      hold.lock();
      // in_hand_ drops only after the block is back in the pool, so idle() returning true means
      // every block has returned.
      --in_hand_;
      hold.unlock();
      // Called unlocked so the callback may call add or idle without deadlocking on the
      // non-recursive mutex.
      if (block_back_) block_back_();
      hold.lock();
      continue;
    }
    if (ending_) return;
    if (index_owed_) {
      // Sleeps until the rewrite is due, unless a write or the end arrives first.
      wake_.wait_until(hold, last_index + kIndexInterval);
    } else {
      wake_.wait(hold);
    }
  }
}

}  // namespace shuttle
