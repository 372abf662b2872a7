// The download and install state of one app, as the installer and the app store exchange it and as
// the install-state store keeps it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace common {

struct ProgressInfo {
  float percent = 0;
  uint64_t completed_length = 0;
  uint64_t total_length = 0;
  uint64_t download_speed = 0;
};

struct AppletReportInfo {
  std::optional<std::string> from_source;
  std::optional<std::string> plgamead_id;
  std::optional<std::string> plgamead_pos_id;
  std::optional<std::string> plgamead_scene_id;
  std::optional<std::string> plgamead_card_id;
  std::optional<int32_t> is_plgamead;
  std::optional<std::string> appname;
};

struct InstallerAppInstallState {
  std::string pkgname;
  std::string actual_pkgname;
  std::string percent;  // progress as text
  std::string status;   // a status of InstallStatusEventMap
  std::string completed_length;
  std::string total_length;
  std::string download_speed;
  bool engine_progress = false;
  std::optional<std::string> engine_name;
  std::optional<int32_t> game_type = 0;
  std::optional<bool> installing_market = false;
  std::optional<uint64_t> last_modify_utc_ms;
  std::optional<std::string> source;
  std::optional<int32_t> code;
  std::optional<int32_t> notify_source;
  std::optional<std::string> recommend_id;
  std::optional<ProgressInfo> progress_info;
  std::optional<bool> first_launch;
  std::optional<AppletReportInfo> applet_report_info;
  std::optional<std::string> from_source;
  std::optional<std::vector<std::string>> listening_source;
};

// Readers into the record as it stands (a new record keeps "gameType" 0 and "installing_market"
// false unless the data has them). A required key that is missing throws the library's
// out_of_range 403; a member of the wrong type, or data that is no object, its type_error 302 (or
// 304). Integers and unsigned numbers take any number (a floating one cut toward zero); floats
// take a number or a boolean; "is_plgamead" takes an integer or a boolean.
void from_json(const nlohmann::json& value, ProgressInfo& info);
void from_json(const nlohmann::json& value, AppletReportInfo& info);
void from_json(const nlohmann::json& value, InstallerAppInstallState& state);

// Writers: every required key, and each optional one only when the record carries it.
void to_json(nlohmann::json& value, const ProgressInfo& info);
void to_json(nlohmann::json& value, const AppletReportInfo& info);
void to_json(nlohmann::json& value, const InstallerAppInstallState& state);

}  // namespace common
