// The base of both run modes: it owns the install task, runs it on its install thread, takes the
// user's resume, pause and stop requests and ends the run once.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "src/impl/install_interface.h"

namespace wrapper {

class InstallWrapper : public impl::IInstallNotify {
 public:
  ~InstallWrapper() override;

  // Takes the task (none is allowed), destroying the one held before.
  void SetInstallImpl(std::unique_ptr<impl::InstallImpl> task);
  bool has_task() const { return task_ != nullptr; }
  // Marks the task finished (a parent installer's window leaves the install to its child).
  void MarkTaskFinished();

  // Runs the mode; returns when the install and the window are done.
  virtual void Exec() = 0;

  // A request for the configured app from the configured SDK product: 0 resume, 1 pause, 2 quit.
  // Any other request is ignored without a word.
  void OnUserInstallCtrl(const impl::InstallCtrl& ctrl) override;

  // Ends the run: stops the task and waits at most 3 s (base clock) for its final status, then
  // joins the install thread, or reports it stuck (error 103) and lets it go. The body runs once
  // per process, shared with every other run mode; a caller that comes while it runs waits for it.
  virtual void Quit();

  // Takes back a first install that failed or was given up: the task is stopped and waited for
  // (the quit's body) before the uninstaller runs. A task that would not stop keeps running, and
  // the uninstaller is not started under it.
  void RollBack();

  bool exiting() const { return exiting_.load(); }

  // The install thread was started and its task's Main has not returned: the quit let it go.
  bool TaskStillRunning() const;
  // A thread of the mode's own besides the install thread, which the run's end does not wait for,
  // is still running and may still report: the process then ends without its static objects'
  // destructors.
  virtual bool OtherThreadsStillRunning() const { return false; }
  // The run ends with its task let go before the task reached a final status: whatever exit code
  // the task stored before, the run failed (103).
  bool TaskGivenUpUnfinished() const;

 protected:
  // Starts the install thread, which runs the task's Main once and then `after_main`, unless there
  // is no task or the run is already ending. False when no thread was started.
  bool StartInstallTask(std::function<void()> after_main = {});

  std::atomic<bool> exiting_{false};

 private:
  // Shared with the install thread, which a stuck quit lets go: the task then outlives the wrapper.
  std::shared_ptr<impl::InstallImpl> task_;
  // Set by the install thread once Main has returned: a task that has ended is not stuck, whatever
  // status it left.
  std::shared_ptr<std::atomic<bool>> main_returned_ = std::make_shared<std::atomic<bool>>(false);
  std::atomic<bool> task_started_{false};
  std::mutex thread_mutex_;  // guards install_task_ and exiting_'s first setting against a start
  std::thread install_task_;
};

// The quit's once-guard is process-wide; tests of several runs in one process open it again.
void ResetQuitGuardForTesting();

}  // namespace wrapper
