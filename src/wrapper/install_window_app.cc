// The app the installer was started for: its name, type and icon from the app-detail service, the
// pictures of the install button and the app card.
#include <fmt/format.h>

#include <filesystem>
#include <system_error>

#include "base/log.h"
#include "base/product_env.h"
#include "base/text_conv.h"
#include "common/package_name.h"
#include "platform/core/host_path.h"
#include "platform/core/win_path.h"
#include "platform/crash/thread_start.h"
#include "src/config/global_config.h"
#include "src/installed_product.h"
#include "src/tool/client_update_fetcher.h"
#include "src/wrapper/install_window.h"
#include "src/wrapper/picture_files.h"
#include "ui/skin_archive.h"

namespace wrapper {

namespace {

constexpr int32_t kInstallResourcesFolder = 2;
// An app icon is a small picture; anything larger is not taken.
constexpr uint64_t kMaxIconBytes = 1u << 20;
constexpr char kPngSignature[] = "\x89PNG\r\n\x1a\n";

// The downloaded icon when it is a PNG of a sensible size; else it is removed, with a log line.
bool AcceptIcon(const platform::WString& path) {
  // Only as many leading bytes as the signature holds are read: the array's size minus its
  // terminating null. A file that cannot be read is refused without being removed.
  const std::optional<FileHead> head = ReadFileHead(path, sizeof(kPngSignature) - 1);
  if (!head) return false;
  const bool png = head->bytes == std::string_view(kPngSignature, sizeof(kPngSignature) - 1);
  // The file's length, not the bytes read, is held against the cap. A PNG of exactly 1048576 bytes
  // still passes, and one byte more is refused.
  if (png && static_cast<uint64_t>(head->length) <= kMaxIconBytes) return true;
  TLOG("FetchAppDetail icon refused: {} bytes{}", head->length, png ? "" : ", not a PNG");
  // The refused file is deleted before false is returned; the caller then empties icon_path.
  RemoveEntryAt(path);
  return false;
}

// True when anything sits at the path, a dangling link included, because symlink_status does not
// follow links. A path with no host form reports no_such_file_or_directory through error.
bool AnythingAt(const platform::WString& path, std::error_code& error) {
  auto host = platform::ToHostPath(path);
  if (!host) {
    error = std::make_error_code(std::errc::no_such_file_or_directory);
    return false;
  }
  return std::filesystem::exists(std::filesystem::symlink_status(*host, error));
}

// The app id that may name outer resources: present and a package name.
std::optional<std::string> ResourceAppId() {
  const auto& app_id = config::GlobalConfig().install_config.app_id;
  // A missing, empty or non-package id gives nullopt, so no outer resource path is ever built from
  // it.
  if (!app_id || app_id->empty() || !common::IsPackageName(*app_id)) return std::nullopt;
  return *app_id;
}

}  // namespace

// The first fetch: when it cannot start, nothing else happens on the UI thread.
void InstallWindow::FetchAppDetail() { StartAppDetailFetch(false); }

void InstallWindow::RefetchAppDetails() {
  // When no fetch starts, the labels are set at once from the name and icon already held.
  if (!StartAppDetailFetch(true)) ShowNewAppLabels();
}

bool InstallWindow::StartAppDetailFetch(bool relabel) {
  TLOG("FetchAppDetail start.");
  const std::string app_id = config::GlobalConfig().install_config.app_id.value_or("");
  // Ids with this prefix are never looked up, and neither is a missing or empty id; the caller
  // sees false and no thread starts.
  if (app_id.empty() || app_id.starts_with("com.pczqvsdk.install.")) {
    TLOG("FetchAppDetail return.");
    return false;
  }
  if (!common::IsPackageName(app_id)) {
    TLOG("FetchAppDetail return. app id is no package name");
    return false;
  }
  // The query and the download are bounded in time, and run off the UI thread: the window shows
  // the app once the answer is posted to it.
  platform::StartThread([services = services_, gate = gate_, app_id, relabel] {
    auto result = std::make_unique<AppDetailResult>();
    result->app_id = app_id;
    result->relabel = relabel;
    std::optional<data::AppDetail> detail = services.app_detail(app_id);
    if (!detail) {
      TLOG("GetAppDetail failed.");
      result->found = false;
      // A miss is posted only for a refetch. On a first fetch the result is freed when the lambda
      // returns.
      if (relabel && gate->PostWhenReady(AppDetailMsg, reinterpret_cast<intptr_t>(result.get()))) result.release();
      return;
    }
    result->app_name = detail->app_name;
    result->app_type = detail->game_type;
    result->icon_path =
        platform::winpath::Join(base::GetProductTempDir(kInstallResourcesFolder), base::Utf8ToWide(app_id + ".png"));
    // A failed download or a refused icon only empties icon_path. The name and type still go to
    // the window, which then falls back to its default picture.
    if (!services.download(detail->downloader_icon, result->icon_path, kMaxIconBytes) ||
        !AcceptIcon(result->icon_path)) {
      TLOG("FetchAppDetail get icon failed.");
      result->icon_path.clear();
    }
    // On a successful post, ownership passes with the message and release keeps the unique_ptr
    // from freeing it. A failed post frees it here.
    if (gate->PostWhenReady(AppDetailMsg, reinterpret_cast<intptr_t>(result.get()))) result.release();
  }).detach();
  return true;
}

void InstallWindow::ApplyAppDetail(const AppDetailResult& result) {
  config::GConfig& config = config::GlobalConfig();
  // A result for an id no longer configured is dropped whole, its relabel included.
  if (config.install_config.app_id.value_or("") != result.app_id) return;  // another app was named since
  if (result.found) {
    config.SetAppDetail(result.app_name, result.app_type);
    display_name_ = base::Utf8ToWide(result.app_name);
    TLOG("FetchAppDetail display_name:{}", result.app_name);
    app_icon_path_ = result.icon_path;
    SetCaption(display_name_);
    ShowAppLogo();
    // The start card's logo is refreshed only while the start or custom card is on show.
    if (current_card_.card_id == "install_start_card" || current_card_.card_id == "custom_install_card") {
      UpdateAppLogoCard("install_start_card");
    }
  }
  // This runs for a refetch even when nothing was found, so the labels show the name and icon held
  // before.
  if (result.relabel) ShowNewAppLabels();
}

void InstallWindow::ShowNewAppLabels() {
  if (app_install_name_label_ && !display_name_.empty()) app_install_name_label_->SetText(display_name_);
  if (app_label_) {
    // The fetched icon is used, else the skin's default picture.
    app_label_->SetBkImage(app_icon_path_.empty() ? std::string("img/sdk_zqv.png") : base::WideToUtf8(app_icon_path_));
  }
}

// Returns a picture path, whatever the name suggests. The order is the outer resource first, then
// the app picture inside the skin archive, else default_picture.
platform::WString InstallWindow::IsResourceExist(const platform::WString& app_picture,
                                                 const platform::WString& default_picture) {
  const config::GConfig& config = config::GlobalConfig();
  if (config.use_outer_resource) {
    if (auto app_id = ResourceAppId()) {
      const platform::WString path = tool::GetInstallerResPath(*app_id, base::WideToUtf8(app_picture));
      std::error_code error;
      if (AnythingAt(path, error)) {
        TLOG("use outer resource. {} {}", base::WideToUtf8(app_picture), base::WideToUtf8(path));
        return path;
      }
    }
  }
  // App pictures from the skin are used only when an app is to be installed and the source trace
  // differs from the one named here.
  if (installer::NeedInstallApp() && config.install_config.source_trace.value_or("") != "PczqvSdk") {
    if (auto zip = ui::CurrentSkinArchive()) {
      if (zip->Contains(base::WideToUtf8(app_picture))) {
        TLOG("use inner app resource. {}", base::WideToUtf8(app_picture));
        return app_picture;
      }
    } else {
      TLOG("get zip res handle failed");
    }
  }
  TLOG("use inner default zqv resource. {}", base::WideToUtf8(default_picture));
  return default_picture;
}

void InstallWindow::UpdateInstallButton(bool enabled) {
  if (!install_btn_) return;
  // The pictures are resolved once, on the first call that finds a button. Later calls only change
  // the enabled state and the colours.
  if (!button_pictures_) {
    ButtonPictures pictures;
    pictures.normal = IsResourceExist(u"img/main_app_btn_normal.png", u"img/main_btn_normal.png");
    // The hover picture falls back to the default normal picture, and the pushed state reuses it
    // below.
    pictures.hot = IsResourceExist(u"img/main_app_btn_hover.png", u"img/main_btn_normal.png");
    pictures.disabled = IsResourceExist(u"img/main_app_btn_disable.png", u"img/main_btn_disable.png");
    install_btn_->SetDisabledImage(base::WideToUtf8(pictures.disabled));
    install_btn_->SetNormalImage(base::WideToUtf8(pictures.normal));
    install_btn_->SetHotImage(base::WideToUtf8(pictures.hot));
    install_btn_->SetPushedImage(base::WideToUtf8(pictures.hot));
    button_pictures_ = std::move(pictures);
  }
  install_btn_->SetEnabled(enabled);
  install_btn_->SetTextColor(0xFFFFFFFF);
  install_btn_->SetDisabledTextColor(0xFFFF9595);
}

void InstallWindow::UpdateAppLogoCard(const std::string& card) {
  const bool app = installer::NeedInstallApp();
  // Exactly one of the two logo cards shows: the app card when an app is to be installed, the main
  // logo card otherwise.
  if (main_logo_card_) main_logo_card_->SetVisible(!app);
  if (app_logo_card_) app_logo_card_->SetVisible(app);
  if (!app) return;
  if (app_install_name_label_) app_install_name_label_->SetText(display_name_);
  if (app_install_tips_label_) {
    app_install_tips_label_->SetText(
        base::Utf8ToWide(fmt::format("安装{}，在电脑端使用{}", "QuillonTessaro", base::WideToUtf8(display_name_))));
  }
}

void InstallWindow::ShowAppLogo() {
  const config::GConfig& config = config::GlobalConfig();
  // An outer app_logo.png wins over the fetched icon. A missing one is logged with its error code,
  // and then the fetched icon is tried.
  if (config.use_outer_resource) {
    if (auto app_id = ResourceAppId()) {
      const platform::WString path = tool::GetInstallerResPath(*app_id, "img/app_logo.png");
      TLOG("use temp logo. path {}", base::WideToUtf8(path));
      std::error_code error;
      if (AnythingAt(path, error)) {
        TLOG("logo exist. use it");
        if (app_label_) app_label_->SetBkImage(base::WideToUtf8(path));
        return;
      }
      TLOG("warning. logo not exit. ec {}", error.value());
    }
  }
  // Without fetch_app_detail the label keeps whatever picture the skin gave it.
  if (config.fetch_app_detail && app_label_) {
    app_label_->SetBkImage(app_icon_path_.empty() ? std::string("img/sdk_zqv.png") : base::WideToUtf8(app_icon_path_));
  }
}

}  // namespace wrapper
