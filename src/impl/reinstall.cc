/*
 * Repairs a store that is installed but incomplete, without downloading anything. Main sends the
 * start notifications, opens COM for the link calls, runs Repair and closes COM, then reports
 * success or the repair failure and notifies the wrapper to match. Repair restores the UI library
 * first and stops when it cannot. The links, .apk association, context menus and uninstall entry
 * that follow are attempted with their results unused, and the show-store message and the repair
 * query end it.
 */
#include "src/impl/reinstall.h"

#include <nlohmann/json.hpp>

#include "base/log.h"
#include "base/text_conv.h"
#include "ipc/client_type.h"
#include "ipc/ipc_ids.h"
#include "ipc/ipc_packet.h"
#include "ipc/ipc_query.h"
#include "ipc/ipc_send.h"
#include "platform/shell/com.h"
#include "src/config/global_config.h"
#include "src/impl/apk_association.h"
#include "src/impl/context_menus.h"
#include "src/impl/launcher_shortcuts.h"
#include "src/impl/store_ui_restore.h"
#include "src/impl/uninstall_entry.h"
#include "src/report/feedback.h"

namespace impl {

using platform::WString;

namespace {

constexpr int32_t kPullupShowTray = 1;
constexpr int32_t kPullupHidden = 3;
constexpr uint64_t kRepairQueryTimeoutMs = 2000;

}  // namespace

RepairOptions RepairOptionsFromConfig(const config::InstallConfig& config) {
  // An unset pull-up type counts as 1, which shows both tray and main window; type 3 hides both,
  // and any other value, 2 for one, shows the window without the tray. A link option is on only
  // when it is exactly 1, so 0 or 2 turns it off.
  const int32_t pullup = config.pullup_type.value_or(kPullupShowTray);
  return {.create_desktop_link = config.create_desktop_link.value_or(1) == 1,
          .create_start_menu_link = config.create_start_menu_link.value_or(1) == 1,
          .show_tray = pullup == kPullupShowTray,
          .show_main_window = pullup != kPullupHidden};
}

nlohmann::json BuildShowWindowJson(const std::optional<bool>& show_tray, const std::optional<bool>& show_main_window) {
  nlohmann::json message;
  if (show_tray) message["show_tray"] = *show_tray;
  if (show_main_window) message["show_main_window"] = *show_main_window;
  return message;
}

Reinstall::Reinstall(std::weak_ptr<IInstallNotify> notify, EngineContext context)
    : InstallImpl(std::move(notify), context) {}

InstErrorCode Reinstall::Main() {
  NotifyStart();
  NotifyInstallStart();
  // The links need COM on this thread.
  const platform::com::HResult com = platform::com::Initialize(platform::com::Apartment::kSingleThreaded);
  if (!platform::com::Succeeded(com)) TLOG("CoInitialize failed {}", com);
  const RepairOptions options = RepairOptionsFromConfig(settings_.install_config);
  // Without a configured main version, the entry is registered as 1.0.0.0.
  const WString main_version = base::Utf8ToWide(settings_.install_config.velmora_main_version.value_or("1.0.0.0"));
  const bool repaired = Repair(main_version, options);
  // COM is closed only when this call opened it, which keeps Initialize and Uninitialize paired.
  if (platform::com::Succeeded(com)) platform::com::Uninitialize();

  if (repaired) {
    feedback::ReportInstallComplete(kInstOk, 0);
    NotifyInstallEnd();
    NotifyComplete();
    return kInstOk;
  }
  TLOG("switch to normal mode fail");
  // The failure code is stored in the context's configuration as the run's exit code.
  context_.config.exit_code = kInstRepairFailed;
  feedback::ErrorReport report;
  report.error_code = kInstRepairFailed;
  feedback::ReportError(report);
  feedback::ReportInstallComplete(kInstRepairFailed, 0);
  NotifyError();
  return kInstRepairFailed;
}

bool Reinstall::Repair(const WString& main_version, const RepairOptions& options) {
  if (!store_ui::support::RestoreStoreUiDll()) return false;
  if (options.create_desktop_link) CreateDesktopShortcutOnce();
  if (options.create_start_menu_link) CreateLauncherShortcut(CreateStartMenuShortcut, kFromStartMenuLink);
  ApkFileAssociation();
  RegisterContextMenus();
  RegisterUninstallEntry(main_version, /*engine_is_target=*/false);

  auto show = std::make_shared<ipc::IpcPacket>(ipc::VezkAppstore, ipc::kMsgShowStore,
                                               BuildShowWindowJson(options.show_tray, options.show_main_window),
                                               /*handle_self_ipc=*/true);
  ipc::Send(show, /*uac=*/true);
  // Waits at most 2000 ms for the repair query and does not read its answer, so Repair is true
  // from here on.
  ipc::IpcQuerier::Query(ipc::kRowlessRepairPeer, ipc::kQueryRepair, nullptr, kRepairQueryTimeoutMs).wait();
  return true;
}

}  // namespace impl
