/*
 * Runs a UI thread: a queue that any thread pushes into and only its owner pops, completions that
 * let a caller block until its task has run, and a thread-local loop. RunUntil runs queued tasks
 * first, then at most one due real-time timer, then refreshes frames. Only when none of these had
 * work does it wait, through the windows' backend, until a task arrives or the next timer falls
 * due. A nested loop releases the callers whose tasks are already running.
 */
#include "ui/ui_thread.h"

#include <algorithm>

#include "ui/window_core.h"

namespace ui {

// done_ stays true once set, so a later WaitFor returns at once and a second Signal changes
// nothing.
void Completion::Signal() {
  {
    std::lock_guard lock(mutex_);
    done_ = true;
  }
  signal_.notify_all();
}

bool Completion::WaitFor(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // Gives false when the timeout passes without a Signal; the predicate also absorbs spurious
  // wakeups.
  return signal_.wait_for(lock, timeout, [this] { return done_; });
}

void UiQueue::Push(Task task) {
  Backend* backend;
  {
    std::lock_guard lock(mutex_);
    // The emplace fails when the same window and message from another process is already queued,
    // and the new task is dropped. Pop and TakeMessagesOf remove the pair again.
    if (task.from_another_process && !waiting_from_other_processes_.emplace(task.message_window, task.message).second) {
      return;
    }
    tasks_.push_back(std::move(task));
    backend = backend_;
  }
  // The owner is woken after the lock is released, both through the condition and through the
  // backend, which may be waiting on native events instead.
  signal_.notify_one();
  if (backend != nullptr) backend->Wake();
}

bool UiQueue::Pop(Task* task) {
  std::lock_guard lock(mutex_);
  if (tasks_.empty()) return false;
  *task = std::move(tasks_.front());
  tasks_.pop_front();
  if (task->from_another_process) waiting_from_other_processes_.erase({task->message_window, task->message});
  return true;
}

std::vector<Task> UiQueue::TakeMessagesOf(WindowHandle window) {
  std::vector<Task> taken;
  std::lock_guard lock(mutex_);
  for (auto it = tasks_.begin(); it != tasks_.end();) {
    // Every task posted to `window` is moved out, and the rest keep their order, so the caller
    // gets them without running them.
    if (it->message_window == window) {
      if (it->from_another_process) waiting_from_other_processes_.erase({it->message_window, it->message});
      taken.push_back(std::move(*it));
      it = tasks_.erase(it);
    } else {
      ++it;
    }
  }
  return taken;
}

void UiQueue::Wait(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  auto has_work = [this] { return !tasks_.empty(); };
  // The check and the wait hold one lock, so a Push that comes between them cannot be missed.
  if (has_work()) return;
  if (backend_ != nullptr) {
    backend_->Wait(lock, signal_, has_work, deadline);
  } else {
    signal_.wait_until(lock, deadline, has_work);
  }
}

void UiQueue::SetBackend(Backend* backend) {
  std::lock_guard lock(mutex_);
  backend_ = backend;
}

bool RunOnUiThread(const std::shared_ptr<UiQueue>& queue, std::function<void()> work,
                   std::chrono::milliseconds timeout) {
  if (queue == nullptr) return false;
  // On the owner thread a wait would block the very loop that must run the task, so the task runs
  // inline without a completion.
  if (queue->IsOwnerThread()) {
    Task task{std::move(work)};
    UiThread::Current().RunTask(task);
    return true;
  }
  auto completion = std::make_shared<Completion>();
  queue->Push(Task{std::move(work), completion});
  // The completion is shared, so a task that runs after the wait timed out can still signal it.
  return completion->WaitFor(timeout);
}

UiThread::UiThread() : queue_(std::make_shared<UiQueue>()) {}

UiThread& UiThread::Current() {
  // Each thread has its own instance, built on that thread's first call, so the queue records that
  // thread as its owner.
  thread_local UiThread thread;
  return thread;
}

Backend& UiThread::AttachWindow(WindowCore* window) {
  if (windows_.empty()) {
    backend_ = &ChooseBackend();
    queue_->SetBackend(backend_);
  }
  windows_.push_back(window);
  return *backend_;
}

void UiThread::DetachWindow(WindowCore* window) {
  std::erase(windows_, window);
  // The next window of the thread chooses again (a test may change the settings in between).
  if (windows_.empty()) queue_->SetBackend(nullptr);
}

void UiThread::RunTask(Task& task) {
  // running_ holds the completions of tasks in progress, innermost last, for a nested RunUntil to
  // release.
  if (task.completion != nullptr) running_.push_back(task.completion);
  task.run();
  if (task.completion != nullptr) {
    running_.pop_back();
    task.completion->Signal();
  }
}

bool UiThread::FireDueTimers() {
  std::optional<std::pair<int64_t, TimerKey>> next = real_timers_.Next();
  // Until the earliest timer is due there is nothing to do. A due timer whose window is not in
  // this thread's list is still re-armed and counts as work.
  if (!next || next->first > RealNowMs()) return false;
  if (real_timers_.TakeDue(next->second, RealNowMs())) {
    for (WindowCore* window : windows_) {
      if (window->handle() == next->second.window) {
        window->FireTimer(next->second);
        break;
      }
    }
  }
  return true;
}

void UiThread::RefreshFrames() {
  // A window may go while another one draws; work on a copy of the list.
  const std::vector<WindowCore*> windows = windows_;
  for (WindowCore* window : windows) {
    if (std::find(windows_.begin(), windows_.end(), window) != windows_.end()) window->RefreshFrame();
  }
}

void UiThread::RunUntil(const std::function<bool()>& done) {
  // Whoever waits for the task that opens this loop may go on: the loop may last long.
  for (const auto& completion : running_) completion->Signal();
  while (!done()) {
    Task task;
    if (queue_->Pop(&task)) {
      RunTask(task);
      continue;
    }
    if (FireDueTimers()) continue;
    RefreshFrames();
    // Drawing may have made `done` hold; checking again keeps the loop from sleeping.
    if (done()) break;
    std::optional<std::pair<int64_t, TimerKey>> next = real_timers_.Next();
    auto deadline = std::chrono::steady_clock::time_point::max();
    // For example, a timer due at 5000 with the clock at 4990 gives a 10 ms wait. A time already
    // past gives 0, and with no timers the wait has no deadline.
    if (next) deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max<int64_t>(0, next->first - RealNowMs()));
    queue_->Wait(deadline);
  }
}

int64_t RealNowMs() {
  // Steady clock time, so it never goes back; only differences between values carry meaning.
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace ui
