// The reporter's worker: one thread that runs queued tasks in order. Destroying it drains the
// queue and joins the thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

namespace velmora_report {

class ReportWorker {
 public:
  // Starts the thread; a thread that cannot be started throws std::system_error.
  ReportWorker();
  // Stops.
  ~ReportWorker();
  ReportWorker(const ReportWorker&) = delete;
  ReportWorker& operator=(const ReportWorker&) = delete;

  // Queues the task unless the worker is stopping: false then, and the caller runs it itself.
  bool Post(std::function<void()> task);

  // Refuses new tasks, lets the thread run what is queued, and joins it. Later calls return at once
  // (after the first has joined). Never call it from a task.
  void Stop();

 private:
  void Run();

  std::mutex mutex_;
  std::condition_variable task_signal_;
  std::atomic<bool> stop_{false};
  std::deque<std::function<void()>> tasks_;
  std::mutex join_mutex_;  // one Stop joins, the others wait for it
  std::list<std::thread> threads_;
};

}  // namespace velmora_report
