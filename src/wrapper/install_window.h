// The windowed run mode. Until the window kit draws it, the window runs without a picture: what it
// would show (progress line, close button, boxes, cards) is kept and logged, its boxes take their
// confirm button at once, and its start card, which only a user's click can pass, is not shown: a
// run that needs it ends at once. Everything the install does reaches it as on a drawn window, on
// its own UI thread through its own queue.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "src/wrapper/install_flow.h"
#include "src/wrapper/install_view.h"
#include "src/wrapper/install_wrapper.h"

class InstallWindow : public InstallWrapper, public InstallView {
 public:
  InstallWindow();
  ~InstallWindow() override;

  void Exec() override;
  // Ends the window run: hides the window, removes the auto-continue task, runs the wrapper's quit
  // and closes the window. Callable from any thread.
  void Quit() override;

  // From any thread: a copy of the record goes through the window's queue.
  void NotifyInstallEvent(const InstallEvent& event) override;
  void NotifyAppInstallState(const AppInstallState& state) override;
  void NotifyInstallerParamsChange(const InstallerParams& params) override;

  void OnInstallCtrl(const InstallEvent& event) override { flow_.OnInstallCtrl(event); }
  void OnAppInstallCtrl(const AppInstallState& state) override { flow_.OnAppInstallCtrl(state); }
  void OnInstallerParamsChange(const InstallerParams& params) override { flow_.OnInstallerParamsChange(params); }

  // InstallView.
  double progress_scale() const override { return progress_scale_; }
  platform::WString action_word() const override { return u"安装"; }
  platform::WString display_name() const override { return display_name_; }
  void ShowProgress(const platform::WString& text, std::optional<int> bar) override;
  void ShowFailure(const platform::WString& text) override;
  void SetCloseDisabled(bool disabled) override;
  void ShowMessageBox(const MessageBoxSpec& box) override;
  void AskClose() override;
  void LaunchAndQuit() override;
  void RollBack() override { InstallWrapper::RollBack(); }
  void ShowCompletionCard() override;
  bool IsVisible() const override { return visible_.load(); }
  void SetVisible(bool visible) override;
  void RefetchAppDetails() override;
  std::function<void(std::function<void()> task)> UiPoster() override;
  void PostInstallEvent(const InstallEvent& event) override { NotifyInstallEvent(event); }

 private:
  // The UI thread's queue. Posters may hold it past the window: once closed it drops what comes.
  class UiQueue {
   public:
    bool Post(std::function<void()> task);
    // Runs what is posted until the queue is closed; what is left then is dropped.
    void Run();
    void Close();

   private:
    std::mutex mutex_;
    std::condition_variable posted_;
    std::deque<std::function<void()>> tasks_;  // under mutex_
    bool closed_ = false;                      // under mutex_
  };

  std::shared_ptr<UiQueue> queue_ = std::make_shared<UiQueue>();
  double progress_scale_ = 1.0;
  platform::WString display_name_;
  std::atomic<bool> visible_{false};
  InstallFlow flow_{*this};
};
