/*
 * Checks that InstallStatusEventMap holds exactly the nineteen listed status-to-event pairs, found
 * by exact, case-sensitive key. Equal sizes plus a successful find for every pair mean there are
 * no extra entries. The negative list probes case variants, the empty string and a trailing space.
 */
#include "src/store/install_status_event_map.h"

#include <gtest/gtest.h>

namespace store {

namespace {

TEST(InstallStatusEventMap, MapsEachStatusExactlyAndCaseSensitively) {
  const std::vector<std::pair<std::string, std::string>> pairs = {
      {"INIT", "app_download_start"},          {"active", "app_downloading"},
      {"waiting", "app_download_waiting"},     {"paused", "app_download_pause"},
      {"complete", "app_download_complete"},   {"removed", "app_download_removed"},
      {"error", "app_download_error"},         {"BeginInstall", "app_install_start"},
      {"Installing", "app_installing"},        {"Installed", "app_install_complete"},
      {"InstallError", "app_install_error"},   {"BeginUninstall", "app_uninstall_start"},
      {"UnInstalling", "app_uninstalling"},    {"EndUninstall", "app_uninstall_complete"},
      {"UnInstallError", "app_uninstall_error"}, {"NeedUpdate", "app_need_update"},
      {"BeginLaunch", "app_launch_start"},     {"CompleteLaunch", "app_launch_complete"},
      {"LaunchError", "app_launch_error"},
  };
  EXPECT_EQ(InstallStatusEventMap.size(), pairs.size());
  for (const auto& [status, event] : pairs) {
    auto found = InstallStatusEventMap.find(status);
    ASSERT_NE(found, InstallStatusEventMap.end()) << status;
    EXPECT_EQ(found->second, event) << status;
  }
  // E.g. "installed" differs from the mapped "Installed" only in case, and "Installed " only by
  // its trailing space, yet neither is found.
  for (const char* other : {"installed", "init", "Active", "Uninstalling", "", "Installed "}) {
    EXPECT_EQ(InstallStatusEventMap.count(other), 0u) << other;
  }
}

}  // namespace

}  // namespace store
