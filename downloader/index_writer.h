// The thread that rewrites a run's index file while slices transfer. A rewrite replaces the file by
// rename, which costs milliseconds on a busy disk; done for every write on the transfer thread it
// held the transfers up. Here rewrites owed are done at most every 200 ms, and the last one owed is
// done before the thread ends.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace shuttle {

class IndexWriter {
 public:
  explicit IndexWriter(std::function<void()> rewrite_index);
  ~IndexWriter();
  IndexWriter(const IndexWriter&) = delete;
  IndexWriter& operator=(const IndexWriter&) = delete;

  // Bytes of some slice reached the file; returns at once.
  void OweIndex();

 private:
  void Run();

  const std::function<void()> rewrite_index_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool owed_ = false;
  bool ending_ = false;
  std::thread thread_;
};

}  // namespace shuttle
