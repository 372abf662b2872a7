// The windowless run mode: the task runs on the install thread, its notifications are handled on
// the thread that sends them, and the run ends with the task's last event.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>

#include "src/wrapper/install_wrapper.h"

namespace wrapper {

class InstallSilent : public InstallWrapper {
 public:
  InstallSilent();

  // With the store already installed only the completion runs, on this thread. Otherwise the
  // install thread runs the task, and Exec waits until the run is ending, then quits.
  void Exec() override;

  // Each handles the record at once, on the calling thread: true.
  bool NotifyInstallEvent(const impl::InstallEvent& event) override;
  bool NotifyAppInstallState(const impl::AppInstallState& state) override;
  // 8: the completion (links, the SDK mark, the report, the store), then the end; 100, 101, 13
  // and 14: the end. Other codes change nothing.
  void OnInstallCtrl(const impl::InstallEvent& event) override;
  // The silent run shows no app install.
  void OnAppInstallCtrl(const impl::AppInstallState& state) override {}

  // Lets Exec go on to its quit.
  void SetExiting();

 private:
  void Complete();

  // Shared with the install thread, which wakes Exec when Main returns without a last event.
  struct ExitSignal {
    std::mutex exit_mutex;
    std::condition_variable exit_cond;
    bool signalled = false;  // under exit_mutex
    void Set();
  };
  std::shared_ptr<ExitSignal> exit_ = std::make_shared<ExitSignal>();
};

}  // namespace wrapper
