// The base of the installer's skinned window: a window of the kit and the windowed run mode at once,
// so that the install task's notifications arrive on the object that draws the cards. It holds
// what every installer window needs: the controls all skins share, the name shown to the user, the
// support group the boxes offer, the close-and-quit flow with its confirmation box, the lock of
// the close button while components install, and the agreement line's two links.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "common/data/feedback_config_fetcher.h"
#include "platform/core/wide_text.h"
#include "src/wrapper/install_wrapper.h"
#include "src/wrapper/window_gate.h"
#include "src/wrapper/window_services.h"
#include "ui/button.h"
#include "ui/container.h"
#include "ui/label.h"
#include "ui/option.h"
#include "ui/progress.h"
#include "ui/window_base.h"

namespace wrapper {

// The card on show: every click and box report names it.
struct CurrentCard {
  std::string card_id;
  bool legacy = false;
};

class InstallUI : public ui::WindowBase, public InstallWrapper {
 public:
  static constexpr uint32_t kCloseTimerId = 101010;
  static constexpr uint32_t kCloseLockPerComponentMs = 20000;

  explicit InstallUI(WindowServices services);
  ~InstallUI() override;

  // ---- The installer window's operations ----
  virtual void UpdateMainButton(bool authorized) {}
  virtual void OnAuthorizeChanged(bool authorized) {}
  virtual void OnCustomMessage(uint32_t message, uintptr_t wparam, intptr_t lparam, bool& handled) = 0;
  virtual void OnNotify(ui::Notification& notification) = 0;
  // The agreement option's click, which arrives before the option flips.
  virtual void OnClickAuthorizeOption();

  // Ends the window run: hides the window, leaves the auto-continue task, gives up the instance
  // mark, runs the once-only quit of the run and closes the window. From another thread the window's
  // own steps are handed to the UI thread.
  void Quit() override;

  // The support group's fetch, which the run's end does not wait for, is still running.
  bool OtherThreadsStillRunning() const override;

  // "%.2f %s" of the size in B, KB, MB, GB or TB (powers of 1024).
  static platform::WString FormatByteSize(uint64_t bytes);

  const std::string& current_card() const { return current_card_.card_id; }
  bool close_disabled() const { return close_disabled_; }
  const common::SupportGroup& support_group() const { return support_group_; }

 protected:
  // ---- Kit hooks ----
  void OnClose(int code, bool& handled) override;
  intptr_t HandleCustomMessage(uint32_t message, uintptr_t wparam, intptr_t lparam, bool& handled) override;
  void Notify(ui::Notification& notification) override;

  void BindCommonControls();
  // Asks whether to quit; true when the user confirmed.
  bool ConfirmQuit(const std::string& card);
  // The user confirmed the quit: what the install leaves behind is settled, then the window quits.
  virtual void OnQuitConfirmed() = 0;
  // Locks (hides and disables) or unlocks the close button. The first lock arms the unlock timer:
  // 20 s for each component of the task (20 s without a task).
  void SetCloseDisabled(bool disable);
  void OpenUserAgreement();
  void OpenPrivacyPolicy();
  // The window's own steps of Quit, on the UI thread.
  void QuitWindow();
  bool OnUiThread() const;
  // A box over the window, with the window's handle, current card and support group.
  int ShowBox(const std::string& card_id, const platform::WString& title, const platform::WString& content,
              const platform::WString& confirm, const platform::WString& cancel);

  WindowServices services_;
  std::shared_ptr<WindowGate> gate_ = std::make_shared<WindowGate>();
  // Set by the support group's fetch once it has ended.
  std::shared_ptr<std::atomic<bool>> support_group_fetched_ = std::make_shared<std::atomic<bool>>(false);

  ui::Container* main_card_ = nullptr;
  ui::Button* close_btn_ = nullptr;
  ui::Container* install_start_card_ = nullptr;
  ui::Button* install_btn_ = nullptr;
  ui::Option* authorize_option_ = nullptr;
  ui::Button* agreement_label_ = nullptr;
  ui::Button* policy_label_ = nullptr;
  ui::Container* installing_card_ = nullptr;
  ui::Label* installing_precent_label_ = nullptr;
  ui::Progress* installing_progress_ = nullptr;

  std::atomic<ui::WindowHandle> window_handle_{0};
  // Set by Exec; read by threads that quit the run.
  std::atomic<std::thread::id> ui_thread_;
  CurrentCard current_card_;
  // Replaced whole on the UI thread when the start-up fetch posts it.
  common::SupportGroup support_group_;
  platform::WString display_name_;
  double progress_scale_ = 0;
  bool install_mode_one_ = false;
  platform::WString action_word_ = u"安装";
  int64_t start_ui_time_ = 0;
  bool close_disabled_ = false;
  // The quit has asked the window to close: no lock holds that close.
  bool closing_for_quit_ = false;
  bool close_timer_armed_ = false;
  // The task's components, as the install start announced them; the close button's lock lasts
  // 20 s for each.
  int64_t component_count_ = 0;
};

}  // namespace wrapper
