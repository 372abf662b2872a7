/*
 * Maps the status strings carried by app state messages to analytics event names, for download,
 * install, uninstall, update and launch statuses.
 */
#include "src/store/install_status_event_map.h"

namespace store {

// Keys keep the mixed case the messages use, such as "INIT" next to "active". An unlisted status
// has no entry, so look it up with find or at.
const std::unordered_map<std::string, std::string> InstallStatusEventMap = {
    {"INIT", "app_download_start"},
    {"active", "app_downloading"},
    {"waiting", "app_download_waiting"},
    {"paused", "app_download_pause"},
    {"complete", "app_download_complete"},
    {"removed", "app_download_removed"},
    {"error", "app_download_error"},
    {"BeginInstall", "app_install_start"},
    {"Installing", "app_installing"},
    {"Installed", "app_install_complete"},
    {"InstallError", "app_install_error"},
    {"BeginUninstall", "app_uninstall_start"},
    {"UnInstalling", "app_uninstalling"},
    {"EndUninstall", "app_uninstall_complete"},
    {"UnInstallError", "app_uninstall_error"},
    {"NeedUpdate", "app_need_update"},
    {"BeginLaunch", "app_launch_start"},
    {"CompleteLaunch", "app_launch_complete"},
    {"LaunchError", "app_launch_error"},
};

}  // namespace store
