// A UI thread: its queue, shared with every thread that posts to it, and its loop, which runs the
// queue's work, the timers of its windows and their frames. Loops nest (modal runs).
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "ui/backend.h"
#include "ui/driver.h"
#include "ui/timer_set.h"

namespace ui {

class WindowCore;

// A caller on another thread waiting for its task: released when the task has run, or when the task
// opened a loop of its own (a modal box may stay open for long).
class Completion {
 public:
  void Signal();
  bool WaitFor(std::chrono::milliseconds timeout);

 private:
  std::mutex mutex_;
  std::condition_variable signal_;
  bool done_ = false;
};

struct Task {
  std::function<void()> run;
  std::shared_ptr<Completion> completion;
  // For a posted message: what its window's OnDiscardedMessage gets when the window goes first.
  WindowHandle message_window = 0;
  uint32_t message = 0;
  uintptr_t wparam = 0;
  intptr_t lparam = 0;
  // A parameterless message from another process: one such message of a kind waits for a window at
  // a time (see UiQueue::Push).
  bool from_another_process = false;
};

class UiQueue {
 public:
  UiQueue() : owner_(std::this_thread::get_id()) {}

  bool IsOwnerThread() const { return std::this_thread::get_id() == owner_; }
  // Any thread; wakes the owner. A message from another process that already waits for the same
  // window, from another process, is not queued again: it would ask for the same thing, and no
  // process can make the queue grow without bound by posting.
  void Push(Task task);
  bool Pop(Task* task);
  // The posted messages of `window` that still wait, taken out of the queue.
  std::vector<Task> TakeMessagesOf(WindowHandle window);
  // The owner waits, through its backend, for work, a native event or the deadline.
  void Wait(std::chrono::steady_clock::time_point deadline);
  void SetBackend(Backend* backend);

 private:
  const std::thread::id owner_;
  std::mutex mutex_;
  std::condition_variable signal_;
  std::deque<Task> tasks_;
  std::set<std::pair<WindowHandle, uint32_t>> waiting_from_other_processes_;
  Backend* backend_ = nullptr;
};

// Runs `work` on the queue's thread and waits up to `timeout` until it has run or opened a loop;
// on that thread itself it runs at once. False when the thread did not take it in time.
bool RunOnUiThread(const std::shared_ptr<UiQueue>& queue, std::function<void()> work,
                   std::chrono::milliseconds timeout);

// How long a caller waits for a UI thread that is busy elsewhere.
inline constexpr std::chrono::milliseconds kUiThreadAnswerTime{20000};

class UiThread {
 public:
  // The calling thread's.
  static UiThread& Current();

  const std::shared_ptr<UiQueue>& queue() const { return queue_; }
  // The backend of the thread's windows: chosen with the first of them, kept while any lives.
  Backend& AttachWindow(WindowCore* window);
  void DetachWindow(WindowCore* window);
  const std::vector<WindowCore*>& windows() const { return windows_; }
  TimerSet& real_timers() { return real_timers_; }

  // Runs the thread's work until `done` holds.
  void RunUntil(const std::function<bool()>& done);
  // Runs one task now, with the bookkeeping of the loop.
  void RunTask(Task& task);

 private:
  UiThread();
  bool FireDueTimers();
  void RefreshFrames();

  std::shared_ptr<UiQueue> queue_;
  Backend* backend_ = nullptr;
  std::vector<WindowCore*> windows_;
  std::vector<std::shared_ptr<Completion>> running_;
  TimerSet real_timers_{false};
};

// Real time in milliseconds, for timers on screen.
int64_t RealNowMs();

}  // namespace ui
