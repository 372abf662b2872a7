// The JSON messages other processes of the product send the installer, and the records the host
// receives them as. Readers take required keys by exact name and check every present key's type;
// a failure throws the JSON library's error, whose text the handlers log.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "common/data/installer_app_install_state.h"
#include "ipc/ipc_ids.h"

namespace impl {

// 50002: resume (0), pause (1) or stop (2) the install of an app for a product.
struct InstallCtrl {
  int32_t code = 0;
  std::optional<std::string> app_id;
  std::optional<std::string> source;

  bool operator==(const InstallCtrl&) const = default;
};

// 50004: a new app and store protocol for the installer, and whether to show its window. An empty
// text changes nothing.
struct InstallerParams {
  std::string app_id;
  std::string pseudo_protocol;
  std::optional<bool> show;

  bool operator==(const InstallerParams&) const = default;
};

// 50005: the store's environment check. 1 it runs, 2 the user cancelled, 3 confirmed, 4 failed.
struct CheckEnvironmentResultMessage {
  int32_t result = 0;
  std::optional<std::string> msg;
};

// An app's install state from the store, as the host gets it: its status word mapped to an event
// name, game type and engine name always present.
struct AppInstallState {
  std::string package_name;
  std::string status;
  std::string percent;
  std::string completed_length;
  std::string total_length;
  std::string download_speed;
  bool engine_progress = false;
  std::optional<int32_t> game_type = 0;
  std::optional<std::string> engine_name = "UNKNOWN";
  std::optional<int32_t> code;

  bool operator==(const AppInstallState&) const = default;
};

void from_json(const nlohmann::json& value, InstallCtrl& ctrl);
// Besides its types, a non-empty "app_id" must be a package name and a non-empty
// "pseudo_protocol" a URL of the store's own scheme: both later name files and start the store.
void from_json(const nlohmann::json& value, InstallerParams& params);
void from_json(const nlohmann::json& value, CheckEnvironmentResultMessage& message);
// Null is a query without a channel id.
ipc::QueryStopDownload ReadQueryStopDownload(const nlohmann::json& value);

// The state as the host gets it, with its status word replaced by `event_name`.
AppInstallState ToAppInstallState(const common::InstallerAppInstallState& state, const std::string& event_name);

// "tessaro://" in any letter case, then printable ASCII without blanks.
bool IsStoreProtocolUrl(std::string_view text);

}  // namespace impl
