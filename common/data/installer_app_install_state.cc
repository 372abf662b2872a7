/*
 * Maps an installer app's install state and its two nested records, progress and applet report, to
 * JSON. The first eight state members are required and read with at(). Every other member goes to
 * ReadIfPresent with a reader for its type. Each writer puts back the same keys and skips unset
 * optionals. Key names mix camelCase and snake_case as the JSON has them.
 */
#include "common/data/installer_app_install_state.h"

#include <nlohmann/json.hpp>

#include "common/data/json_text.h"

namespace common {

namespace {

using json = nlohmann::json;
using data::ReadIfPresent;
using data::ReadNumber;
using data::ReadText;

// at() throws when the key is missing, before ReadText sees anything.
std::string RequiredText(const json& object, const char* key) { return ReadText(object.at(key)); }

bool ReadBool(const json& value) { return value.get<bool>(); }
int32_t ReadInt32(const json& value) { return ReadNumber<int32_t>(value); }
uint64_t ReadUint64(const json& value) { return ReadNumber<uint64_t>(value); }

template <typename T>
void PutIfPresent(json& value, const char* key, const std::optional<T>& member) {
  if (member) value[key] = *member;
}

}  // namespace

void from_json(const json& value, ProgressInfo& info) {
  // All four progress members are required, and this record's keys are snake_case, unlike the
  // state's camelCase length texts.
  info.percent = data::ReadFloat(value.at("percent"));
  info.completed_length = ReadUint64(value.at("completed_length"));
  info.total_length = ReadUint64(value.at("total_length"));
  info.download_speed = ReadUint64(value.at("download_speed"));
}

void from_json(const json& value, AppletReportInfo& info) {
  ReadIfPresent(value, "from_source", info.from_source, ReadText);
  ReadIfPresent(value, "plgamead_id", info.plgamead_id, ReadText);
  ReadIfPresent(value, "plgamead_pos_id", info.plgamead_pos_id, ReadText);
  ReadIfPresent(value, "plgamead_scene_id", info.plgamead_scene_id, ReadText);
  ReadIfPresent(value, "plgamead_card_id", info.plgamead_card_id, ReadText);
  // A boolean is taken as 1 or 0 and anything else goes through the number reader, so true and 1
  // both give 1; the writer always puts back a number.
  ReadIfPresent(value, "is_plgamead", info.is_plgamead,
                [](const json& v) { return v.is_boolean() ? int32_t{v.get<bool>()} : ReadInt32(v); });
  ReadIfPresent(value, "appname", info.appname, ReadText);
}

void from_json(const json& value, InstallerAppInstallState& state) {
  state.pkgname = RequiredText(value, "pkgname");
  state.actual_pkgname = RequiredText(value, "actualPkgname");
  // percent and the three lengths are texts here, while ProgressInfo holds the same facts as
  // numbers.
  state.percent = RequiredText(value, "percent");
  state.status = RequiredText(value, "status");
  state.completed_length = RequiredText(value, "completedLength");
  state.total_length = RequiredText(value, "totalLength");
  state.download_speed = RequiredText(value, "downloadSpeed");
  // engineProgress must be a JSON boolean; 1 or "true" throws.
  state.engine_progress = ReadBool(value.at("engineProgress"));
  ReadIfPresent(value, "engine_name", state.engine_name, ReadText);
  ReadIfPresent(value, "gameType", state.game_type, ReadInt32);
  ReadIfPresent(value, "installing_market", state.installing_market, ReadBool);
  ReadIfPresent(value, "last_modify_utc_ms", state.last_modify_utc_ms, ReadUint64);
  ReadIfPresent(value, "source", state.source, ReadText);
  ReadIfPresent(value, "code", state.code, ReadInt32);
  ReadIfPresent(value, "notify_source", state.notify_source, ReadInt32);
  ReadIfPresent(value, "recommend_id", state.recommend_id, ReadText);
  // The nested object goes through the ProgressInfo reader, which requires all four of its
  // members.
  ReadIfPresent(value, "progress_info", state.progress_info, [](const json& v) { return v.get<ProgressInfo>(); });
  ReadIfPresent(value, "first_launch", state.first_launch, ReadBool);
  ReadIfPresent(value, "applet_report_info", state.applet_report_info,
                [](const json& v) { return v.get<AppletReportInfo>(); });
  // This from_source is separate from the one inside applet_report_info; both keys may appear.
  ReadIfPresent(value, "from_source", state.from_source, ReadText);
  ReadIfPresent(value, "listening_source", state.listening_source, [](const json& v) {
    if (!v.is_array()) {
      // Matches the library's code 302 and wording for a mistyped value.
      throw json::type_error::create(302, std::string("type must be array, but is ") + v.type_name(), &v);
    }
    std::vector<std::string> texts;
    // Each element goes through ReadText, the same reader as the single texts.
    for (const json& element : v) texts.push_back(ReadText(element));
    return texts;
  });
}

void to_json(json& value, const ProgressInfo& info) {
  value = json{{"percent", info.percent},
               {"completed_length", info.completed_length},
               {"total_length", info.total_length},
               {"download_speed", info.download_speed}};
}

void to_json(json& value, const AppletReportInfo& info) {
  // Starting from an empty object makes a record with nothing set write as {} rather than null,
  // and clears whatever the caller's value held.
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
  // Nested records go through their own to_json above.
  PutIfPresent(value, "progress_info", state.progress_info);
  PutIfPresent(value, "first_launch", state.first_launch);
  PutIfPresent(value, "applet_report_info", state.applet_report_info);
  PutIfPresent(value, "from_source", state.from_source);
  PutIfPresent(value, "listening_source", state.listening_source);
}

}  // namespace common
