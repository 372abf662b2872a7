// The upload pool: a few threads that run upload attempts in the order they were posted.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace Signet {

class ThreadPool {
 public:
  using Task = std::function<void()>;

  ThreadPool() = default;
  ~ThreadPool() { Stop(); }
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // The hardware thread count kept within 2..4.
  static size_t PoolSize(unsigned hardware_threads);
  size_t size() const { return pool_size_; }

  // Starts the threads unless they run.
  void Start();
  // Queues a task and wakes one thread.
  void Post(Task task);
  // Ends the threads once their current tasks return; tasks still queued are dropped.
  void Stop();

 private:
  void WorkerProc();
  // The next task, or nothing once the pool stops.
  bool TakeTask(Task* task);

  const size_t pool_size_ = PoolSize(std::thread::hardware_concurrency());
  std::vector<std::thread> workers_;
  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<Task> tasks_;
  bool stop_ = false;
  std::mutex start_lock_;
  std::atomic<bool> started_{false};
};

}  // namespace Signet
