// The start card (agreement, install button, expander), the custom-install card (folder, disk,
// free space, the three install options) and the start of the install.
#include <fmt/format.h>

#include <filesystem>
#include <optional>

#include "base/clock.h"
#include "base/log.h"
#include "base/product_env.h"
#include "base/text_conv.h"
#include "common/package_name.h"
#include "platform/core/host_path.h"
#include "platform/core/machine_folder.h"
#include "platform/core/win_path.h"
#include "src/config/global_config.h"
#include "src/install_directory.h"
#include "src/installed_product.h"
#include "src/report/feedback.h"
#include "src/tool/client_update_fetcher.h"
#include "src/tool/installer_state.h"
#include "src/wrapper/install_window.h"

namespace wrapper {

namespace {

// For these two ids the install button also needs enough free space, not just the agreement.
bool IsSpaceBoundApp(const std::optional<std::string>& app_id) {
  return app_id && (*app_id == "com.quillon.pcgame.vmgp.kestrow" || *app_id == "com.quillon.pcgame.vmgp.kestrow.vezk_client");
}

// Gives the feedback word for a switch's state.
const char* Setup(bool enabled) { return enabled ? "enable" : "disable"; }

// Nanoseconds on the window's clock; callers divide differences by 1000000 to get milliseconds.
int64_t SteadyNowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(base::CurrentClock().Now().time_since_epoch()).count();
}

// A picked path that climbs out of where it names ("..") is taken as no answer.
bool ClimbsUp(const platform::WString& path) {
  // Walks each segment between slashes or backslashes. Start reaching size plus one ends the loop
  // after the last segment, which may be empty.
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find_first_of(u"\\/", start);
    if (end == platform::WString::npos) end = path.size();
    // Only a whole segment counts: D:\a\..\b climbs up, D:\a..b does not.
    if (path.compare(start, end - start, u"..") == 0) return true;
    start = end + 1;
  }
  return false;
}

// Only capital letters are taken as drive letters, so a lowercase head counts as no drive.
bool StartsWithDriveLetter(const platform::WString& path) { return !path.empty() && path[0] >= u'A' && path[0] <= u'Z'; }

// The picked folder, made where it is missing. One that lies outside the machine through a link the
// desktop user put on its way is refused before anything is made there: the installer runs elevated.
bool MakePickedFolder(const platform::WString& picked) {
  const std::optional<std::filesystem::path> host = platform::ToHostPath(picked);
  if (!host) return false;  // a drive the machine lacks
  // kMakeMissing makes the missing folders on the way. Only the open's success matters; the handle
  // is dropped on return.
  const platform::Result<platform::UniqueFd> folder =
      platform::OpenFolderForWriting(*host, platform::FolderMaking::kMakeMissing);
  if (!folder.ok()) {
    TLOG("picked folder refused: {}: {}", base::WideToUtf8(picked), folder.Text());
    return false;
  }
  return true;
}

}  // namespace

void InstallWindow::ShowStartUI() {
  config::GConfig& config = config::GlobalConfig();
  // The card is recorded first, so that UpdateMainButton, which acts only on the start or custom
  // card, takes effect below.
  current_card_ = {"install_start_card", install_mode_one_};
  feedback::ReportInstallStartCardExposure(true, install_mode_one_);
  start_ui_time_ = SteadyNowNs();

  // The window's icon is replaced only for an app install with outer resources and a package id; a
  // failed load is only logged.
  if (config.use_outer_resource && installer::NeedInstallApp()) {
    const std::string app_id = config.install_config.app_id.value_or("");
    if (common::IsPackageName(app_id) && SetIconsFromFile(tool::GetInstallerResPath(app_id, "app.ico"))) {
      TLOG("try set outer icon");
    } else {
      TLOG("try load outer icon failed");
    }
  }

  // Mode one, or any auto-continue count, skips the start card and starts the install at once.
  if (!install_mode_one_ && config.auto_continue_count < 1) {
    UpdateAppLogoCard("install_start_card");
    // With the product already installed, the expander that leads to the custom card is hidden.
    if (installer::IsZqvInstalled()) {
      if (expand_label_) expand_label_->SetVisible(false);
      if (expand_btn_) expand_btn_->SetVisible(false);
    }
    // Seeds the button's state from the agreement checkbox as it stands.
    OnAuthorizeChanged(authorize_option_ && authorize_option_->IsSelected());
    if (install_start_card_) install_start_card_->SetVisible(true);
    if (custom_install_card_) custom_install_card_->SetVisible(false);
  } else {
    StartInstall();
  }
}

void InstallWindow::OnClickAuthorizeOption() {
  if (!authorize_option_) return;
  // The opposite of the selection read here is taken as the state after the click.
  const bool authorized = !authorize_option_->IsSelected();
  OnAuthorizeChanged(authorized);
  feedback::Params params = {{"setup", Setup(authorized)}};
  feedback::ReportClick("install_start_card", "authorize_option", params);
}

void InstallWindow::OnAuthorizeChanged(bool authorized) {
  if (IsSpaceBoundApp(config::GlobalConfig().install_config.app_id)) {
    // An authorized user who is short of space still gets a disabled button.
    UpdateMainButton(authorized && space_enough_);
  } else {
    UpdateMainButton(authorized);
  }
}

void InstallWindow::UpdateMainButton(bool enabled) {
  // Outside the start and custom cards the button is left as it is.
  if (current_card_.card_id != "install_start_card" && current_card_.card_id != "custom_install_card") return;
  UpdateInstallButton(enabled);
  if (install_btn_ && installer::NeedInstallApp() &&
      config::GlobalConfig().install_config.source_trace.value_or("") != "PczqvSdk") {
    install_btn_->SetTextPadding({25, 0, 0, 0});
  }
}

namespace {

void ClickInstallOption(ui::Option* option, std::optional<uint32_t>& value, const char* element) {
  if (!option) return;
  const bool selected = !option->IsSelected();
  // The config value becomes 1 or 0; StartInstall later overwrites it from the option itself.
  value = selected ? 1 : 0;
  feedback::Params params = {{"setup", Setup(selected)}};
  feedback::ReportClick("custom_install_card", element, params);
}

}  // namespace

void InstallWindow::OnClickStartMenuOption() {
  ClickInstallOption(start_menu_option_, config::GlobalConfig().install_config.create_start_menu_link,
                     "start_menu_option");
}

void InstallWindow::OnClickDesktopLinkOption() {
  if (!desktop_link_option_) return;
  // Marks the desktop choice as touched by the user before it is recorded.
  config::GlobalConfig().desktop_link_touched.store(true);
  ClickInstallOption(desktop_link_option_, config::GlobalConfig().install_config.create_desktop_link,
                     "desktop_link_option");
}

void InstallWindow::OnClickAutoStartOption() {
  ClickInstallOption(auto_start_option_, config::GlobalConfig().install_config.auto_start_market, "auto_start_option");
}

void InstallWindow::OnClickButtonBrowse() {
  feedback::Params none;
  feedback::ReportClick("custom_install_card", "browse_btn", none);
  const std::optional<platform::WString> picked = services_.pick_folder(window_handle_.load());
  // A cancelled or empty pick changes nothing.
  if (!picked || picked->empty()) return;
  if (ClimbsUp(*picked)) {
    TLOG("picked folder refused: {} climbs up", base::WideToUtf8(*picked));
    return;
  }
  // A folder on a drive must be one (made when missing); a folder on no drive names no drive
  // letter, and the tip below says so. A capital letter names a drive only at the head of a full
  // path ("D:\Games"): "Cgames" or "C:games" would be taken against the working folder.
  if (StartsWithDriveLetter(*picked)) {
    // Each refusal here leaves install_path_ and the labels as they were.
    if (!platform::winpath::IsAbsolute(*picked)) {
      TLOG("picked folder refused: {} is no full path on a drive", base::WideToUtf8(*picked));
      return;
    }
    if (!MakePickedFolder(*picked)) return;
  }
  // The install goes into a fixed subfolder of the pick: D:\Games becomes D:\Games\Tessaro.
  const platform::WString candidate = platform::winpath::Join(*picked, u"Tessaro");
  // Only a drive formatted NTFS or ReFS becomes the install path; the edit, the free-space label
  // and the disk label then follow it.
  if (StartsWithDriveLetter(*picked) && base::IsNtfsOrRefs((*picked)[0])) {
    if (install_path_edit_) install_path_edit_->SetText(candidate);
    install_path_ = candidate;
    UpdateFreeSpaceLabel();
    SetDiskLabel();
    return;
  }
  // Any other pick, a drive-less one included, only shows the tip naming its first character;
  // install_path_ keeps its old value.
  const std::string drive = base::WideToUtf8(picked->substr(0, 1));
  ShowBox("removeable_tip_card", u"安装建议",
          base::Utf8ToWide(fmt::format(
              "该目录所在的{}盘不是 NTFS 格式分区，可能会导致安装失败，建议选择其他硬盘分区（NTFS 格式且为本地硬盘）",
              drive)),
          u"确定", u"");
}

void InstallWindow::UpdateFreeSpaceLabel() {
  config::GConfig& config = config::GlobalConfig();
  // The app's size was asked before the window was made (once per process): this only measures the
  // drives afresh.
  installer::UpdateDiskInfoList(config);
  // The drives are measured even when the space row is hidden; only the label and the button
  // update need the row shown.
  if (!space_info_layout_ || !left_space_label_ || !authorize_option_ || !space_info_layout_->IsVisible()) return;
  left_space_label_->SetText(FreeSpaceText(install_path_));
  const uint64_t free = GetDirectoryDiskInfo(install_path_).free;
  // With a required space of 0, any drive is enough.
  space_enough_ = free >= config.disk_space_required;
  left_space_label_->SetTextColor(space_enough_ ? 0xFF97969A : 0xFFFF3F3F);
  // Rechecks the button, which for space-bound apps depends on the result just stored.
  OnAuthorizeChanged(authorize_option_->IsSelected());
}

void InstallWindow::StartInstall() {
  // The card switches first, so the carousel and the exposure reports start before any task runs.
  SwitchCard(current_card_.card_id, "installing_card", install_mode_one_);
  config::GConfig& config = config::GlobalConfig();
  if (!has_task()) {
    // Without a task there is nothing to install. A refused client type shows a box and quits;
    // otherwise the window posts itself an installing event and a complete event.
    if (installer::IsZqvInstalled() && base::MultiInst::Instance().GetClientType() == 1) {
      ShowBox("lite_version_refuse_card", u"环境检测不支持", u"当前设备无法运行软件，期待您再次回来", u"取消安装", u"");
      Quit();
    }
    // After a quit the window is going: no completion (and no store launch) follows it.
    if (exiting()) return;
    // These go through the window's own queue, like the task's events, so the flow handles them on
    // the UI thread.
    NotifyInstallEvent({.code = impl::kInstStatusInstalling});
    NotifyInstallEvent({.code = impl::kInstStatusComplete});
    return;
  }
  // The edit's text decides the install folder, over any value stored earlier.
  if (install_path_edit_) config.install_dir = install_path_edit_->GetText();
  const platform::WString parent = platform::winpath::Parent(config.install_dir);
  // Data goes beside the install folder: D:\Games\Tessaro gives D:\Games\TessaroData and
  // D:\Games\TessaroData\Component.
  config.data_dir = platform::winpath::Join(parent, u"TessaroData");
  config.component_dir = platform::winpath::Join(config.data_dir, u"Component");
  auto selected = [](ui::Option* option) -> uint32_t { return option && option->IsSelected() ? 1 : 0; };
  // The options are read from the checkboxes as they stand, overriding what the clicks stored.
  config.install_config.create_desktop_link = selected(desktop_link_option_);
  config.install_config.create_start_menu_link = selected(start_menu_option_);
  config.install_config.auto_start_market = selected(auto_start_option_);
  if (config.install_ui == 1) {
    tool::SendInstallerState("start_install", config.sdk_product, static_cast<int32_t>(window_handle_.load()));
  }
  StartInstallTask();
  // All three optionals hold the values set just above.
  feedback::Params params = {
      {"setup_create_start_menu_link", Setup(*config.install_config.create_start_menu_link != 0)},
      {"setup_create_desktop_link", Setup(*config.install_config.create_desktop_link != 0)},
      {"setup_auto_start_market", Setup(*config.install_config.auto_start_market != 0)}};
  feedback::ReportClick("install_start_card", "install_btn", params);
  // The time spent on the start card: 2500000000 ns since ShowStartUI gives 2500 ms.
  const int64_t duration_ms = (SteadyNowNs() - start_ui_time_) / 1000000;
  feedback::ReportInstallerStage(4, false, 0, static_cast<int32_t>(duration_ms), 0);
  const base::DiskInfo disk = GetDirectoryDiskInfo(config.install_dir);
  // A drive counts as recommended only when a recommended root is configured and equals the chosen
  // drive's root.
  const bool recommended = !config.recommended_disk_root.empty() && disk.root == config.recommended_disk_root;
  feedback::ReportInstallToDisk(base::WideToUtf8(disk.root), disk.ssd, disk.enough, recommended,
                                config.install_config.app_id.value_or(""), std::to_string(disk.total));
}

}  // namespace wrapper
