// The installer's main window and the windowed run mode. It names its class and skin, binds the
// skin's controls, makes and places the window, tells a parent installer to go, and turns each
// notification of the install task and the IPC handlers (which arrive on other threads) into a
// private message handled on the UI thread, where its flow (InstallFlow) follows the install on
// the window's controls. Its cards, carousel, start card, app details and what the flow draws are
// in the install_window_*.cc files beside this one.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>

#include "base/disk.h"
#include "src/wrapper/carousel_images.h"
#include "src/wrapper/install_flow.h"
#include "src/wrapper/install_ui.h"
#include "src/wrapper/install_view.h"
#include "src/wrapper/window_messages.h"
#include "ui/edit.h"

namespace wrapper {

// What the app-detail fetch found, handed to the UI thread whole.
struct AppDetailResult {
  std::string app_id;
  bool found = true;  // false: the service gave no details (app_name and the rest unset)
  std::string app_name;
  int32_t app_type = 0;
  platform::WString icon_path;  // empty when no icon came
  bool relabel = false;         // the fetch of new parameters: the app card's labels follow it
};

class InstallWindow : public InstallUI, public InstallView {
 public:
  static constexpr uint32_t kCarouselTimerId = 1;
  static constexpr uint32_t kFreeSpaceTimerId = 2;
  static constexpr uint32_t kCarouselPeriodMs = 5000;
  static constexpr uint32_t kFreeSpacePeriodMs = 3000;
  static constexpr uint32_t kChildCloseTimerId = 3;
  static constexpr uint32_t kChildCloseDelayMs = 1000;
  static constexpr int kWidth = 664;
  static constexpr int kHeight = 480;

  explicit InstallWindow(WindowServices services = DefaultWindowServices(),
                         InstallFlow::Threads flow_threads = InstallFlow::Threads());
  ~InstallWindow() override;

  // ---- Kit hooks ----
  std::string GetWindowClassName() const override { return "velmora_install"; }
  std::string GetSkinFile() const override { return "velmor_install_ui.xml"; }
  void InitWindow() override;
  std::set<uint32_t> AcceptedRemoteMessages() const override { return {ChildInstallerCloseMsg}; }
  void OnDiscardedMessage(uint32_t message, uintptr_t wparam, intptr_t lparam) override;

  // ---- The run mode ----
  void Exec() override;
  // Any thread: each posts a heap copy to the window; false when the post failed (the copy is freed).
  bool NotifyInstallEvent(const impl::InstallEvent& event) override;
  bool NotifyAppInstallState(const impl::AppInstallState& state) override;
  bool NotifyInstallerParamsChange(const impl::InstallerParams& params) override;
  impl::WindowHandle GetWindowHandle() override { return window_handle_.load(); }
  void OnInstallCtrl(const impl::InstallEvent& event) override;
  void OnAppInstallCtrl(const impl::AppInstallState& state) override { flow_.OnAppInstallCtrl(state); }
  void OnInstallerParamsChange(const impl::InstallerParams& params) override { flow_.OnInstallerParamsChange(params); }
  void Quit() override { InstallUI::Quit(); }

  // ---- What the flow draws (install_window_progress.cc) ----
  double progress_scale() const override { return progress_scale_; }
  platform::WString action_word() const override { return action_word_; }
  platform::WString display_name() const override { return display_name_; }
  void ShowProgress(const platform::WString& text, std::optional<int> bar) override;
  void ShowFailure(const platform::WString& text) override;
  void SetCloseDisabled(bool disabled) override { InstallUI::SetCloseDisabled(disabled); }
  void ShowMessageBox(const MessageBoxSpec& box) override;
  void AskClose() override { Close(1); }
  void RollBack() override { InstallWrapper::RollBack(); }
  void ShowCompletionCard() override;
  bool IsVisible() const override { return WindowBase::IsVisible(); }
  void SetVisible(bool visible) override { ShowWindow(visible); }
  void RefetchAppDetails() override;
  std::function<void()> CompletionCardPoster() override;
  void PostInstallEvent(const impl::InstallEvent& event) override { NotifyInstallEvent(event); }

  void OnCustomMessage(uint32_t message, uintptr_t wparam, intptr_t lparam, bool& handled) override;
  void OnNotify(ui::Notification& notification) override;

  // ---- Start card (install_window_start.cc) ----
  void ShowStartUI();
  void StartInstall();
  void OnClickAuthorizeOption() override;
  void OnAuthorizeChanged(bool authorized) override;
  void UpdateMainButton(bool enabled) override;
  void OnClickStartMenuOption();
  void OnClickDesktopLinkOption();
  void OnClickAutoStartOption();
  void OnClickButtonBrowse();
  void UpdateFreeSpaceLabel();

  // ---- Cards and carousel (install_window_cards.cc) ----
  void SwitchCard(const std::string& from, const std::string& to, bool legacy);
  void ShowFirstCarouselImage();
  void ShowCarouselImage(int index);

  // ---- App details and pictures (install_window_app.cc) ----
  // Asks for the app's details and icon off the UI thread; the answer arrives as a message.
  void FetchAppDetail();
  platform::WString IsResourceExist(const platform::WString& app_picture, const platform::WString& default_picture);
  void UpdateInstallButton(bool enabled);
  void UpdateAppLogoCard(const std::string& card);
  void ShowAppLogo();

  // The disk record of the directory's drive: the configured list's, else one read from the system.
  static base::DiskInfo GetDirectoryDiskInfo(const platform::WString& directory);
  // "剩余{}" below the required space, else "可用空间{}".
  static platform::WString FreeSpaceText(const platform::WString& directory);
  // Launches the store when it is still to be launched, then quits.
  void LaunchAndQuit() override;

  const platform::WString& install_path() const { return install_path_; }
  bool space_enough() const { return space_enough_; }
  int carousel_index() const { return carousel_index_; }
  const platform::WString& app_icon_path() const { return app_icon_path_; }

 private:
  void OnQuitConfirmed() override;
  // True when a fetch was started; `relabel` makes its end, found or not, set the app card's labels.
  bool StartAppDetailFetch(bool relabel);
  void ApplyAppDetail(const AppDetailResult& result);
  // The app card's name and icon for an app that new parameters named.
  void ShowNewAppLabels();
  void OnChildInstallerClose();
  // The custom card's height for the present configuration.
  int CustomCardHeight() const;
  void SetDiskLabel();
  void BringToForeground();

  ui::Button* mini_btn_ = nullptr;
  ui::Container* display_card_ = nullptr;
  ui::Container* main_display_card_ = nullptr;
  ui::Container* main_logo_card_ = nullptr;
  ui::Container* app_logo_card_ = nullptr;
  ui::Label* app_label_ = nullptr;
  ui::Label* app_install_name_label_ = nullptr;
  ui::Label* app_install_tips_label_ = nullptr;
  ui::Container* installing_display_card_ = nullptr;
  int carousel_index_ = 0;
  std::array<ui::Button*, 4> carousel_btns_{};
  ui::Button* expand_btn_ = nullptr;
  ui::Button* expand_label_ = nullptr;
  ui::Container* custom_install_card_ = nullptr;
  ui::Control* options_panel_ = nullptr;
  ui::Control* browse_label_ = nullptr;
  ui::Control* browse_layout_ = nullptr;
  ui::Edit* install_path_edit_ = nullptr;
  ui::Label* need_space_label_ = nullptr;
  ui::Label* left_space_label_ = nullptr;
  ui::Container* space_info_layout_ = nullptr;
  ui::Label* disk_label_ = nullptr;
  ui::Button* browse_btn_ = nullptr;
  ui::Option* start_menu_option_ = nullptr;
  ui::Option* desktop_link_option_ = nullptr;
  ui::Option* auto_start_option_ = nullptr;
  ui::Button* feedback_icon_ = nullptr;
  ui::Button* feedback_label_ = nullptr;
  ui::Control* install_complete_card_ = nullptr;
  ui::Button* complete_btn_ = nullptr;

  platform::WString feedback_label_text_;
  const bool legacy_click_ = true;
  platform::WString app_icon_path_;
  bool space_enough_ = true;
  platform::WString install_path_;
  bool child_close_pending_ = false;
  // The install button's pictures, chosen once.
  struct ButtonPictures {
    platform::WString normal, hot, disabled;
  };
  std::optional<ButtonPictures> button_pictures_;
  std::shared_ptr<CarouselImages> carousel_;
  // Last, so that it goes first: its environment-check poll, which posts through this window, is
  // joined before the window's parts go.
  InstallFlow flow_;
};

}  // namespace wrapper
