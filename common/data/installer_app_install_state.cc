#include "common/data/installer_app_install_state.h"

namespace {

using json = nlohmann::json;

template <typename T>
void PutIfPresent(json& value, const char* key, const std::optional<T>& member) {
  if (member) value[key] = *member;
}

}  // namespace

void to_json(json& value, const ProgressInfo& info) {
  value = json{{"percent", info.percent},
               {"completed_length", info.completed_length},
               {"total_length", info.total_length},
               {"download_speed", info.download_speed}};
}

void to_json(json& value, const AppletReportInfo& info) {
  value = json::object();
  PutIfPresent(value, "from_source", info.from_source);
  PutIfPresent(value, "plgamead_id", info.plgamead_id);
  PutIfPresent(value, "plgamead_pos_id", info.plgamead_pos_id);
  PutIfPresent(value, "plgamead_scene_id", info.plgamead_scene_id);
  PutIfPresent(value, "plgamead_card_id", info.plgamead_card_id);
  PutIfPresent(value, "is_plgamead", info.is_plgamead);
  PutIfPresent(value, "appname", info.appname);
}

void to_json(json& value, const InstallerAppInstallState& state) {
  value = json{{"pkgname", state.pkgname},
               {"actualPkgname", state.actual_pkgname},
               {"percent", state.percent},
               {"status", state.status},
               {"completedLength", state.completed_length},
               {"totalLength", state.total_length},
               {"downloadSpeed", state.download_speed},
               {"engineProgress", state.engine_progress}};
  PutIfPresent(value, "engine_name", state.engine_name);
  PutIfPresent(value, "gameType", state.game_type);
  PutIfPresent(value, "installing_market", state.installing_market);
  PutIfPresent(value, "last_modify_utc_ms", state.last_modify_utc_ms);
  PutIfPresent(value, "source", state.source);
  PutIfPresent(value, "code", state.code);
  PutIfPresent(value, "notify_source", state.notify_source);
  PutIfPresent(value, "recommend_id", state.recommend_id);
  PutIfPresent(value, "progress_info", state.progress_info);
  PutIfPresent(value, "first_launch", state.first_launch);
  PutIfPresent(value, "applet_report_info", state.applet_report_info);
  PutIfPresent(value, "from_source", state.from_source);
  PutIfPresent(value, "listening_source", state.listening_source);
}
