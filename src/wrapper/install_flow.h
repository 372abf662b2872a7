// How the installer window follows the install: the task's events on its progress line, its
// failures and rollback, the store's install of the app relayed after it, new parameters from the
// store, and the hand-over at completion with the store's device check. Everything runs on the
// window's UI thread; the environment-check poll and the wait for the store's client run on threads
// of their own and come back through the window's queue.
#pragma once

#include <functional>
#include <memory>

#include "src/impl/install_interface.h"
#include "src/impl/installer_messages.h"
#include "src/tool/check_environment.h"
#include "src/wrapper/running_client_watch.h"
#include "src/wrapper/install_view.h"

namespace wrapper {

class InstallFlow {
 public:
  // The threads the hand-over starts: the environment-check poll, and the wait for the store's
  // client to go (which calls its argument then). Tests give their own; one left empty is the real.
  struct Threads {
    std::function<std::unique_ptr<tool::CheckEnvironmentThread>(bool store_was_running,
                                                                tool::CheckEnvironmentThread::StatusNotify notify)>
        start_env_poll;
    std::function<bool(std::function<void()> on_gone)> start_client_watch;
  };

  explicit InstallFlow(InstallView& view) : InstallFlow(view, Threads()) {}
  InstallFlow(InstallView& view, Threads threads);
  // Stops and joins the environment-check poll.
  ~InstallFlow();
  InstallFlow(const InstallFlow&) = delete;
  InstallFlow& operator=(const InstallFlow&) = delete;

  void OnInstallCtrl(const impl::InstallEvent& event);
  void OnAppInstallCtrl(const impl::AppInstallState& state);
  void OnInstallerParamsChange(const impl::InstallerParams& params);

  // The install completed: hand the user over to the store.
  void InstallComplete();
  // True when the verdict is to be discarded: one came before, or no check was requested.
  bool HandleCheckEnvironmentResult(int32_t code);
  void OnCheckEnvironmentFailed(const impl::InstallEvent& event);

  // While the store downloads or installs the app, a user's close hands the app over before the
  // window quits.
  bool store_handoff_pending() const { return store_handoff_pending_; }
  // The user's confirmed close: the app the store was about to take is handed over.
  void HandOverOnClose();
  bool check_env_handled() const { return check_env_handled_; }
  bool env_poll_running() const { return check_env_thread_ != nullptr; }

 private:
  void ShowInstallFailure();
  void OnAppInstallError(const impl::AppInstallState& state);
  void StopEnvPoll();
  // A detached wait for the store's client to go, ending in the completion card.
  void WaitForClientToGo();

  InstallView& view_;
  Threads threads_;
  bool store_handoff_pending_ = false;
  bool check_env_handled_ = false;
  std::unique_ptr<tool::CheckEnvironmentThread> check_env_thread_;
};

// The store runs its device check only from version 3.0.91.0; a machine without the store gets one
// that new.
bool IsEnvCheckSupported();

// A first install (no store yet) whose control code asks for it is taken back when it fails or the
// user leaves it.
bool RollsBackFirstInstall();

}  // namespace wrapper
