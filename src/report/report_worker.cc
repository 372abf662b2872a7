/*
 * Runs posted tasks one at a time on a single thread started by the constructor. Post and Run
 * share the deque and the stop flag under mutex_. Stop sets the flag, wakes the thread and joins
 * it once the queue has run dry.
 */
#include "src/report/report_worker.h"

#include "platform/crash/thread_start.h"

namespace velmora_report {

ReportWorker::ReportWorker() { threads_.push_back(platform::StartThread([this] { Run(); })); }

ReportWorker::~ReportWorker() { Stop(); }

void ReportWorker::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  task_signal_.notify_all();
  std::lock_guard<std::mutex> joining(join_mutex_);
  for (std::thread& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
}

bool ReportWorker::Post(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stop_) return false;
    tasks_.push_back(std::move(task));
  }
  task_signal_.notify_one();
  return true;
}

void ReportWorker::Run() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      task_signal_.wait(lock, [this] { return stop_ || !tasks_.empty(); });
      if (tasks_.empty()) return;  // stopping, and nothing left
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    // The task runs outside the lock, so a task may itself call Post without deadlocking on
    // mutex_.
    task();
  }
}

}  // namespace velmora_report
