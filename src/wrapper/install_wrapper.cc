/*
 * Runs the install task on a thread of its own and ends the run through one process-wide quit.
 * StartInstallTask and Quit meet under thread_mutex_. Once Quit has set exiting_ and taken the
 * thread out, no new thread can start. Quit stops the task and joins the thread if Main has
 * returned or the task reaches a final status within kQuitWait. Otherwise it reports the task
 * stuck and detaches the thread. The thread's lambda holds its own copies of the task and
 * main_returned_ pointers, so a detached thread keeps both alive after the wrapper is gone.
 */
#include "src/wrapper/install_wrapper.h"

#include <chrono>
#include <condition_variable>

#include "base/log.h"
#include "src/config/global_config.h"
#include "src/report/feedback.h"
#include "src/tool/cancel_install.h"
#include "platform/crash/thread_start.h"

namespace wrapper {

namespace {

constexpr auto kQuitWait = std::chrono::seconds(3);

// kNotRun until a first caller enters, kRunning while its body runs, kDone for good afterwards.
enum class QuitState { kNotRun, kRunning, kDone };

// One quit per process, whichever run mode asks.
std::mutex g_quit_mutex;
std::condition_variable g_quit_done;
QuitState g_quit_state = QuitState::kNotRun;  // under g_quit_mutex

// Lets the first caller through; a caller that comes while the first runs waits until it is done.
class QuitGuard {
 public:
  QuitGuard() {
    std::unique_lock lock(g_quit_mutex);
    // A second caller blocks here until the first caller's destructor sets kDone. It then sees
    // first_ false and returns without running the body.
    if (g_quit_state == QuitState::kRunning) g_quit_done.wait(lock, [] { return g_quit_state == QuitState::kDone; });
    first_ = g_quit_state == QuitState::kNotRun;
    if (first_) g_quit_state = QuitState::kRunning;
  }
  ~QuitGuard() {
    // Only the caller that ran the body moves the state on; later callers leave it at kDone.
    if (!first_) return;
    {
      std::lock_guard lock(g_quit_mutex);
      g_quit_state = QuitState::kDone;
    }
    // Notified after the lock is released, so waiters wake to a free mutex.
    g_quit_done.notify_all();
  }
  QuitGuard(const QuitGuard&) = delete;
  QuitGuard& operator=(const QuitGuard&) = delete;
  bool first() const { return first_; }

 private:
  bool first_ = false;
};

}  // namespace

void ResetQuitGuardForTesting() {
  std::lock_guard lock(g_quit_mutex);
  g_quit_state = QuitState::kNotRun;
}

InstallWrapper::~InstallWrapper() {
  // Every run ends through the quit, which joins or lets go of the thread; a wrapper dropped
  // without one must not end the process.
  if (install_task_.joinable()) {
    TLOG("install_task still running without a quit");
    install_task_.detach();
  }
}

void InstallWrapper::SetInstallImpl(std::unique_ptr<impl::InstallImpl> task) { task_ = std::move(task); }

void InstallWrapper::MarkTaskFinished() {
  if (task_) task_->SetFinished();
}

bool InstallWrapper::StartInstallTask(std::function<void()> after_main) {
  std::lock_guard lock(thread_mutex_);
  if (!task_) return false;
  if (exiting_.load()) {
    TLOG("quit before the install started");
    return false;
  }
  // The lambda captures copies of the shared pointers and not `this`, so the thread never touches
  // the wrapper itself. main_returned_ is set before after_main runs.
  install_task_ = platform::StartThread([task = task_, returned = main_returned_, after_main = std::move(after_main)] {
    task->Main();
    returned->store(true);
    if (after_main) after_main();
  });
  task_started_.store(true);
  return true;
}

// False before any start, and false again once Main has returned.
bool InstallWrapper::TaskStillRunning() const { return task_started_.load() && !main_returned_->load(); }

bool InstallWrapper::TaskGivenUpUnfinished() const {
  return TaskStillRunning() && !impl::IsFinalStatus(task_->status());
}

void InstallWrapper::RollBack() {
  // The qualified call bypasses any override, so a derived Quit is not run here.
  InstallWrapper::Quit();
  if (TaskStillRunning()) {
    TLOG("install task still running. no uninstall under it");
    return;
  }
  tool::Uninstall();
}

void InstallWrapper::OnUserInstallCtrl(const impl::InstallCtrl& ctrl) {
  const config::GConfig& config = config::GlobalConfig();
  const std::string app_id = config.install_config.app_id.value_or("");
  // Absent ids compare as empty strings, so a request without app_id matches a configuration
  // without one.
  if (!task_ || ctrl.app_id.value_or("") != app_id || ctrl.source.value_or("") != config.sdk_product) return;
  switch (ctrl.code) {
    case impl::kUserCtrlRunning:
      task_->Resume();
      TLOG("[user-ctrl] resume");
      break;
    case impl::kUserCtrlPaused:
      task_->Pause();
      TLOG("[user-ctrl] pause");
      break;
    case impl::kUserCtrlStopped:
      Quit();
      TLOG("[user-ctrl] stop");
      break;
    default:
      break;
  }
}

void InstallWrapper::Quit() {
  QuitGuard guard;
  if (!guard.first()) return;
  std::thread thread;
  {
    std::lock_guard lock(thread_mutex_);
    exiting_.store(true);
    // Moving the thread out leaves install_task_ unjoinable, so the destructor has nothing left to
    // detach.
    thread = std::move(install_task_);
  }
  // Stop is called even when no thread was ever started.
  if (task_) task_->Stop();
  if (!thread.joinable()) return;
  // A Main that has already returned needs no wait; otherwise the task gets up to 3 s to reach a
  // final status.
  if (main_returned_->load() || (task_ && task_->WaitForFinalStatus(kQuitWait))) {
    TLOG("install_task exit, thread ended");
    thread.join();
    return;
  }
  TLOG("install_task exit stuck");
  feedback::ErrorReport report;
  report.error_code = impl::kInstStuckAtQuit;
  feedback::ReportError(report);
  thread.detach();
}

}  // namespace wrapper
