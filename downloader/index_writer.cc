/*
 * A worker thread started in the constructor sleeps until a rewrite is owed, then calls the
 * rewrite function with the lock released, keeping at least 200 ms between calls except for the
 * final one at shutdown.
 */
#include "downloader/index_writer.h"

#include "platform/crash/thread_start.h"

namespace shuttle {
namespace {

constexpr auto kInterval = std::chrono::milliseconds(200);

}  // namespace

IndexWriter::IndexWriter(std::function<void()> rewrite_index) : rewrite_index_(std::move(rewrite_index)) {
  thread_ = platform::StartThread([this] { Run(); });
}

IndexWriter::~IndexWriter() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    ending_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void IndexWriter::OweIndex() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    // Calls made before the thread picks up the debt fold into one rewrite.
    if (owed_) return;
    owed_ = true;
  }
  wake_.notify_all();
}

void IndexWriter::Run() {
  // Steady time rather than the process clock: this only spaces rewrites out, it measures nothing.
  auto last = std::chrono::steady_clock::now() - kInterval;
  std::unique_lock<std::mutex> hold(mutex_);
  for (;;) {
    if (owed_ && (ending_ || std::chrono::steady_clock::now() - last >= kInterval)) {
      owed_ = false;
      // The lock is released during the rewrite, so OweIndex callers never wait on disk work.
      hold.unlock();
      rewrite_index_();
      last = std::chrono::steady_clock::now();
      hold.lock();
      continue;
    }
    if (ending_) return;
    if (owed_) {
      wake_.wait_until(hold, last + kInterval);
    } else {
      wake_.wait(hold);
    }
  }
}

}  // namespace shuttle
