/*
 * A fixed set of threads takes tasks from one shared deque, oldest first, under `lock_`. Post
 * wakes one thread; Stop sets `stop_`, drops the queued tasks, wakes every thread and joins them.
 * `start_lock_` keeps Start and Stop from overlapping, and `started_` lets a thread skip a task it
 * took just as the pool stopped.
 */
#include "report_sdk/report/upload_pool.h"
#include "platform/crash/thread_start.h"

#include <algorithm>

namespace Signet {

// For example, 8 hardware threads give 4, and 1 gives 2; so does 0, which the standard returns
// when the count is unknown.
size_t ThreadPool::PoolSize(unsigned hardware_threads) { return std::clamp<size_t>(hardware_threads, 2, 4); }

void ThreadPool::Start() {
  std::lock_guard<std::mutex> starting(start_lock_);
  if (started_) return;
  started_ = true;
  {
    std::lock_guard<std::mutex> hold(lock_);
    // Cleared so that a pool started again after Stop does not end its threads at once in
    // TakeTask.
    stop_ = false;
  }
  for (size_t i = 0; i < pool_size_; ++i) workers_.push_back(platform::StartThread([this] { WorkerProc(); }));
}

void ThreadPool::Post(Task task) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    tasks_.push_back(std::move(task));
  }
  wake_.notify_one();
}

void ThreadPool::Stop() {
  std::lock_guard<std::mutex> stopping(start_lock_);
  if (!started_) return;
  started_ = false;
  {
    std::lock_guard<std::mutex> hold(lock_);
    stop_ = true;
    tasks_.clear();
  }
  wake_.notify_all();
  for (std::thread& worker : workers_) {
    if (!worker.joinable()) continue;
    // A pool thread cannot wait for itself; it ends on its own once the task that stops the pool returns.
    if (worker.get_id() == std::this_thread::get_id()) {
      worker.detach();
    } else {
      worker.join();
    }
  }
  workers_.clear();
}

bool ThreadPool::TakeTask(Task* task) {
  std::unique_lock<std::mutex> hold(lock_);
  wake_.wait(hold, [this] { return stop_ || !tasks_.empty(); });
  if (stop_) return false;
  *task = std::move(tasks_.front());
  tasks_.pop_front();
  return true;
}

void ThreadPool::WorkerProc() {
  Task task;
  while (started_ && TakeTask(&task)) {
    // Checked again because Stop may have begun while this thread waited for the task.
    if (started_) task();
    task = nullptr;
  }
}

}  // namespace Signet
