/*
 * Implements the concrete installer window. Notifications from any thread are copied to the heap
 * and posted as custom messages; on the UI thread, OnCustomMessage takes each record back into a
 * unique_ptr and dispatches it, and FreeRecord frees the records of messages discarded at
 * destruction. Exec creates the window, then either goes straight to launch-and-quit when the
 * store is already fully installed, or shows the start card and runs the modal loop. InitWindow
 * binds the skin's controls, seeds them from the configuration, arms the free-space timer, and
 * opens the gate last so the support-group fetch can post. Timers drive the carousel, the
 * free-space label and the delayed quit after a child installer's close message.
 */
#include "src/wrapper/install_window.h"

#include <fmt/format.h>

#include <limits>

#include "base/log.h"
#include "base/text_conv.h"
#include "platform/core/win_path.h"
#include "platform/crash/thread_start.h"
#include "platform/files/resources.h"
#include "platform/hardware/drives.h"
#include "src/config/global_config.h"
#include "src/install_directory.h"
#include "src/installed_product.h"
#include "src/report/feedback.h"
#include "src/wrapper/install_completion.h"
#include "ui/test_control.h"

namespace wrapper {

namespace {

// This value is logged as the error whenever the post to the parent window does not go through.
constexpr uint32_t kErrorInvalidWindowHandle = 1400;

// Frees the record a 1040-1047 message carries.
void FreeRecord(uint32_t message, intptr_t lparam) {
  // Each case must delete the same type that is posted under that message. Messages not listed
  // carry no record.
  switch (message) {
    case InstallCtrlMsg:
      delete reinterpret_cast<impl::InstallEvent*>(lparam);
      break;
    case AppInstallCtrlMsg:
      delete reinterpret_cast<impl::AppInstallState*>(lparam);
      break;
    case WakeMsg:
      delete reinterpret_cast<common::SupportGroup*>(lparam);
      break;
    case InstallerParamsChangeMsg:
      delete reinterpret_cast<impl::InstallerParams*>(lparam);
      break;
    case AppDetailMsg: delete reinterpret_cast<AppDetailResult*>(lparam); break;
    default: break;
  }
}

// Posts a heap copy of `record`; the copy is freed when the post fails.
template <typename Record>
bool PostCopy(ui::WindowHandle window, uint32_t message, const Record& record) {
  // The copy is released only after a successful post, so it always has exactly one owner: this
  // function on failure, the receiving handler on success.
  auto copy = std::make_unique<Record>(record);
  if (!ui::PostMessage(window, message, 0, reinterpret_cast<intptr_t>(copy.get()))) return false;
  copy.release();
  return true;
}

}  // namespace

InstallWindow::InstallWindow(WindowServices services, InstallFlow::Threads flow_threads)
    : InstallUI(std::move(services)), flow_(*this, std::move(flow_threads)) {
  // Before there is a window to freeze: the free-space refreshes on the UI thread never wait for
  // the service (start-up has asked already on an ordinary start).
  installer::FetchAppSizeOnce(config::GlobalConfig());
  const config::GConfig& config = config::GlobalConfig();
  std::vector<std::string> urls;
  for (const config::CarouselImage& image : config.carousel_images) urls.push_back(image.url);
  if (!urls.empty()) {
    // The carousel is shared with the detached thread, which keeps it alive for as long as the
    // fetch runs.
    carousel_ = std::make_shared<CarouselImages>(std::move(urls));
    // The thread captures copies of the services and the config values, so it never touches the
    // window itself.
    platform::StartThread([carousel = carousel_, services = services_,
                           app_id = config.install_config.app_id.value_or(""),
                           channel = config.install_config.channel_id.value_or(0)] {
      carousel->Fetch(app_id, channel, services);
    }).detach();
  }
  install_mode_one_ = config.install_config.install_mode.value_or(0) == 1;
  // With the flag set, the engine fills 18% of the bar and the app download fills the rest;
  // without it, the engine fills the whole bar.
  progress_scale_ = (config::GlobalConfig().ctrl_flags & config::kCtrlShowAppProgress) != 0 ? 0.18 : 1.0;
  if (config.fetch_app_detail) FetchAppDetail();
  // Last: the handlers may call this window's operations at once.
  InitIpc();
}

InstallWindow::~InstallWindow() {
  // Messages still queued reach OnDiscardedMessage, which frees their records.
  Destroy();
}

void InstallWindow::OnDiscardedMessage(uint32_t message, uintptr_t wparam, intptr_t lparam) {
  FreeRecord(message, lparam);
}

// Returns false when the post fails, for example before a handle is stored; the copy is freed in
// that case.
bool InstallWindow::NotifyInstallEvent(const impl::InstallEvent& event) {
  return PostCopy(window_handle_.load(), InstallCtrlMsg, event);
}

bool InstallWindow::NotifyAppInstallState(const impl::AppInstallState& state) {
  return PostCopy(window_handle_.load(), AppInstallCtrlMsg, state);
}

bool InstallWindow::NotifyInstallerParamsChange(const impl::InstallerParams& params) {
  return PostCopy(window_handle_.load(), InstallerParamsChangeMsg, params);
}

void InstallWindow::Exec() {
  // The id is stored first, so that Quit calls made on this thread while the window runs take the
  // direct QuitWindow path.
  ui_thread_.store(std::this_thread::get_id());
  ui::StartTestControlFromEnvironment();
  const config::GConfig& config = config::GlobalConfig();
  ui::WindowPlacement placement;
  placement.size = ui::Size{kWidth, kHeight};
  // A position is used only when both coordinates are configured; otherwise the window is centred
  // below.
  if (config.window_left && config.window_top) {
    TLOG("specify window pos {} {}", *config.window_left, *config.window_top);
    placement.position = ui::Point{*config.window_left, *config.window_top};
  }
  if (!Create(0, display_name_, placement)) {
    TLOG("installer window not made");
    // The run's quit still happens without a window, so the run does not wait for a window that
    // never came.
    InstallWrapper::Quit();
    return;
  }
  const platform::Result<const std::string*> icon =
      platform::FindOwnResource(platform::kRtGroupIcon, platform::ResourceKey(101));
  if (icon.ok()) SetIcons(**icon);
  if (!placement.position) CenterWindow();

  const int32_t app_type = config.install_config.app_type.value_or(0);
  // Only with install_ui 1 and app type 2 or 3 does the action word change from the default.
  if (config.install_ui == 1 && (app_type == 2 || app_type == 3)) action_word_ = u"运行";

  // The start card never shows in this case. LaunchAndQuit ends the run, Destroy removes the
  // window, and the modal loop is never entered.
  if (!installer::NeedInstallApp() && installer::IsZqvInstalled() && installer::IsZqvFullyInstalled()) {
    TLOG("velmora already install");
    LaunchAndQuit();
    Destroy();
    return;
  }
  ShowStartUI();

  TLOG("disable self update {} parent installer window handle {}", config.disable_self_update,
       config.parent_installer_window_handle);
  if (config.disable_self_update && config.parent_installer_window_handle != 0) {
    const uint64_t parent = config.parent_installer_window_handle;
    // The parent handle arrives as 64 bits. It is posted to only if it fits a WindowHandle;
    // otherwise posted is false and no post is tried.
    const bool posted = parent <= std::numeric_limits<ui::WindowHandle>::max() &&
                        ui::PostMessage(static_cast<ui::WindowHandle>(parent), ChildInstallerCloseMsg);
    TLOG("do send msg. result {} error {}", posted, posted ? 0 : kErrorInvalidWindowHandle);
  }
  BringToForeground();
  ShowModal();
}

void InstallWindow::BringToForeground() {
  ShowWindow(true);
  BringToFront();
}

void InstallWindow::InitWindow() {
  // The handle is stored first, so that notifications posted from other threads from here on reach
  // this window.
  window_handle_.store(GetHandle());
  const config::GConfig& config = config::GlobalConfig();
  BindCommonControls();

  display_card_ = FindControl<ui::Container>("display_card");
  mini_btn_ = FindControl<ui::Button>("mini_btn");
  main_display_card_ = FindControl<ui::Container>("main_display_card");
  main_logo_card_ = FindControl<ui::Container>("main_logo_card");
  // Both tag labels are always hidden, whatever the skin sets.
  for (const char* hidden : {"title_tag_label", "main_logo_tag_label"}) {
    if (ui::Control* label = FindControl(hidden)) label->SetVisible(false);
  }
  if (mini_btn_) mini_btn_->SetPadding({340, 16, 0, 0});

  app_logo_card_ = FindControl<ui::Container>("app_logo_card");
  app_label_ = FindControl<ui::Label>("app_label");
  app_install_name_label_ = FindControl<ui::Label>("app_install_name_label");
  app_install_tips_label_ = FindControl<ui::Label>("app_install_tips_label");
  installing_display_card_ = FindControl<ui::Container>("installing_display_card");
  for (size_t i = 0; i < carousel_btns_.size(); ++i) {
    carousel_btns_[i] = FindControl<ui::Button>(fmt::format("carousel_{}_btn", i));
  }

  expand_btn_ = FindControl<ui::Button>("expand_btn");
  expand_label_ = FindControl<ui::Button>("expand_label");
  custom_install_card_ = FindControl<ui::Container>("custom_install_card");
  browse_label_ = FindControl("browse_label");
  browse_layout_ = FindControl("browse_layout");
  install_path_edit_ = FindControl<ui::Edit>("install_path_edit");
  // The configured directory seeds both the edit box and the disk lookups below.
  install_path_ = config.install_dir;
  if (install_path_edit_) install_path_edit_->SetText(install_path_);
  browse_btn_ = FindControl<ui::Button>("browse_btn");

  start_menu_option_ = FindControl<ui::Option>("start_menu_option");
  desktop_link_option_ = FindControl<ui::Option>("desktop_link_option");
  auto_start_option_ = FindControl<ui::Option>("auto_start_option");
  const config::InstallConfig& install = config.install_config;
  // A missing setting leaves its option unselected.
  if (start_menu_option_) start_menu_option_->SetSelected(install.create_start_menu_link.value_or(0) != 0, true);
  if (desktop_link_option_) desktop_link_option_->SetSelected(install.create_desktop_link.value_or(0) != 0, true);
  if (auto_start_option_) auto_start_option_->SetSelected(install.auto_start_market.value_or(0) != 0, true);

  options_panel_ = FindControl("options_panel");
  feedback_icon_ = FindControl<ui::Button>("feedback_icon");
  feedback_label_ = FindControl<ui::Button>("feedback_label");
  // The label's text from the skin is kept as it is when the window binds.
  if (feedback_label_) feedback_label_text_ = feedback_label_->GetText();
  install_complete_card_ = FindControl("install_complete_card");
  complete_btn_ = FindControl<ui::Button>("complete_btn");

  ShowAppLogo();

  need_space_label_ = FindControl<ui::Label>("need_space_label");
  left_space_label_ = FindControl<ui::Label>("left_space_label");
  space_info_layout_ = FindControl<ui::Container>("space_info_layout");
  // The space section works only when a requirement is set and both labels exist; otherwise its
  // layout is hidden.
  if (config.disk_space_required != 0 && need_space_label_ && left_space_label_) {
    SetTimer(left_space_label_, kFreeSpaceTimerId, kFreeSpacePeriodMs);
    need_space_label_->SetText(u"所需剩余空间" + FormatByteSize(config.disk_space_required));
    left_space_label_->SetText(FreeSpaceText(install_path_));
    // For example, a requirement of 2 GB with 1.5 GB free gives false, and the label takes its
    // shortage colour.
    space_enough_ = GetDirectoryDiskInfo(install_path_).free >= config.disk_space_required;
    left_space_label_->SetTextColor(space_enough_ ? 0xFF97969A : 0xFFFF3F3F);
    // The subclass re-judges the main button now that space_enough_ is known, using the current
    // agreement state.
    OnAuthorizeChanged(authorize_option_ && authorize_option_->IsSelected());
  } else if (space_info_layout_) {
    space_info_layout_->SetVisible(false);
  }

  disk_label_ = FindControl<ui::Label>("disk_label");
  SetDiskLabel();

  // The gate opens last, so the fetched support group arrives only after every control is bound.
  gate_->Open(GetHandle());
}

void InstallWindow::SetDiskLabel() {
  if (!disk_label_) return;
  // The drive type comes from the install path's disk, and each text has its own padding.
  if (GetDirectoryDiskInfo(install_path_).ssd) {
    disk_label_->SetText(u"SSD");
    disk_label_->SetTextPadding({8, 0, 0, 3});
  } else {
    disk_label_->SetText(u"HDD");
    disk_label_->SetTextPadding({4, 0, 0, 3});
  }
}

void InstallWindow::OnCustomMessage(uint32_t message, uintptr_t wparam, intptr_t lparam, bool& handled) {
  // The message counts as handled unless it reaches the default branch. Each record-carrying case
  // takes ownership at once, so the record is freed after dispatch; a null record is skipped.
  handled = true;
  switch (message) {
    case InstallCtrlMsg: {
      std::unique_ptr<impl::InstallEvent> event(reinterpret_cast<impl::InstallEvent*>(lparam));
      if (event) OnInstallCtrl(*event);
      break;
    }
    case AppInstallCtrlMsg: {
      std::unique_ptr<impl::AppInstallState> state(reinterpret_cast<impl::AppInstallState*>(lparam));
      if (state) OnAppInstallCtrl(*state);
      break;
    }
    case WakeMsg: {
      std::unique_ptr<common::SupportGroup> group(reinterpret_cast<common::SupportGroup*>(lparam));
      // The group is replaced whole on the UI thread, so boxes never see a partly updated group.
      if (group) support_group_ = *group;
      break;
    }
    case InstallerParamsChangeMsg: {
      std::unique_ptr<impl::InstallerParams> params(reinterpret_cast<impl::InstallerParams*>(lparam));
      if (params) OnInstallerParamsChange(*params);
      break;
    }
    case ChildInstallerCloseMsg:
      OnChildInstallerClose();
      break;
    case ShowCompleteCardMsg:
      ShowCompletionCard();
      break;
    case QuitRequestMsg:
      // InstallUI::Quit posts this message when it is called off the UI thread.
      QuitWindow();
      break;
    case AppDetailMsg: {
      std::unique_ptr<AppDetailResult> result(reinterpret_cast<AppDetailResult*>(lparam));
      if (result) ApplyAppDetail(*result);
      break;
    }
    default:
      handled = false;
      break;
  }
}

void InstallWindow::OnChildInstallerClose() {
  TLOG("recieve child installer msg. delay exit");
  // Repeated close messages are ignored, so the task is marked finished and the delay armed only
  // once.
  if (child_close_pending_) return;  // the first one's exit is under way
  child_close_pending_ = true;
  MarkTaskFinished();
  // The delay runs as a timer, so the window keeps drawing and taking messages meanwhile.
  if (!main_card_ || !SetTimer(main_card_, kChildCloseTimerId, kChildCloseDelayMs)) Quit();
}

void InstallWindow::OnNotify(ui::Notification& notification) {
  ui::Control* sender = notification.sender;
  if (sender == nullptr) return;
  if (notification.type == ui::kNotifyTimer) {
    // The carousel's next image is index + 1.
    if (notification.timer_id == kCarouselTimerId && sender == installing_card_) {
      ShowCarouselImage(carousel_index_ + 1);
    } else if (notification.timer_id == kFreeSpaceTimerId && sender == left_space_label_) {
      UpdateFreeSpaceLabel();
    } else if (notification.timer_id == kChildCloseTimerId && sender == main_card_) {
      // The timer is killed before Quit, so the delayed quit runs once.
      KillTimer(main_card_, kChildCloseTimerId);
      Quit();
    }
    return;
  }
  if (notification.type != ui::kNotifyClick) return;
  feedback::Params none;
  if (sender == close_btn_) {
    // The close button goes through Close, so OnClose's lock and confirmation apply to it as well.
    Close(1);
  } else if (sender == mini_btn_) {
    feedback::ReportClick(current_card_.card_id, "mini_btn", none);
    Minimize();
  } else if (sender == install_btn_) {
    // The button is disabled before StartInstall, so a second click cannot start the install
    // again.
    install_btn_->SetEnabled(false);
    StartInstall();
  } else if (sender == agreement_label_) {
    OpenUserAgreement();
  } else if (sender == policy_label_) {
    OpenPrivacyPolicy();
  } else if (sender == expand_btn_ || sender == expand_label_) {
    feedback::ReportClick("install_start_card", "expand_btn", none);
    // The expand control toggles between the start card and the custom card. From any card other
    // than the start card, it leads to the start card.
    SwitchCard(current_card_.card_id,
               current_card_.card_id == "install_start_card" ? "custom_install_card" : "install_start_card", false);
  } else if (sender == browse_btn_) {
    OnClickButtonBrowse();
  } else if (sender == authorize_option_) {
    OnClickAuthorizeOption();
  } else if (sender == start_menu_option_) {
    OnClickStartMenuOption();
  } else if (sender == desktop_link_option_) {
    OnClickDesktopLinkOption();
  } else if (sender == auto_start_option_) {
    OnClickAutoStartOption();
  } else if (sender == feedback_icon_ || sender == feedback_label_) {
    services_.feedback_box(window_handle_.load(), current_card_.card_id, support_group_);
    feedback::ReportClick("installing_card", sender == feedback_icon_ ? "feedback_icon" : "feedback_label", none);
  } else {
    for (size_t i = 0; i < carousel_btns_.size(); ++i) {
      if (sender == carousel_btns_[i]) ShowCarouselImage(static_cast<int>(i));
    }
  }
}

base::DiskInfo InstallWindow::GetDirectoryDiskInfo(const platform::WString& directory) {
  const config::GConfig& config = config::GlobalConfig();
  if (directory.empty()) TLOG("install_directory empty!");
  for (const base::DiskInfo& disk : config.disk_list) {
    // Disks are matched on the first character only. For example, a directory under "D:" matches
    // the first listed disk whose root starts with 'D'. An empty directory never matches and falls
    // through to the live query.
    if (!directory.empty() && !disk.root.empty() && disk.root.front() == directory.front()) return disk;
  }
  TLOG("not found in disk_info_list. install_directory:{}", base::WideToUtf8(directory));
  base::DiskInfo info;
  info.root = directory;
  const platform::WString root = platform::winpath::RootName(directory);
  // If the query fails, total and free keep their defaults, and enough is judged against that free
  // value.
  if (auto space = platform::GetDiskFreeSpace(root)) {
    info.total = space->total;
    info.free = space->free_to_caller;
  }
  info.system = base::IsWindowsDrive(root);
  info.ssd = base::IsSolidStateVolume(root);
  info.usb = base::IsUsbVolume(root);
  info.enough = info.free >= config.disk_space_required;
  return info;
}

platform::WString InstallWindow::FreeSpaceText(const platform::WString& directory) {
  const uint64_t free = GetDirectoryDiskInfo(directory).free;
  // The prefix depends on whether free space is below the requirement; the size follows in either
  // case.
  return (free < config::GlobalConfig().disk_space_required ? u"剩余" : u"可用空间") + FormatByteSize(free);
}

void InstallWindow::LaunchAndQuit() {
  const config::GConfig& config = config::GlobalConfig();
  // The store is launched only when pullup_type is non-zero and it has not been launched yet. The
  // quit always follows.
  if (config.install_config.pullup_type.value_or(0) != 0 && !config.market_launched.load()) LaunchProtocol();
  Quit();
}

}  // namespace wrapper
