/*
 * Reads the installer's incoming JSON messages into their records and maps install states into the
 * form the host receives. Required keys are read with at, which throws when a key is missing;
 * optional keys go through ReadIfPresent. InstallerParams also checks its values after reading,
 * and it refuses a bad value with a JSON exception that the handlers' std::exception catch already
 * handles.
 */
#include "src/impl/installer_messages.h"

#include <nlohmann/json.hpp>

#include "common/data/json_text.h"
#include "common/package_name.h"

namespace impl {

namespace {

using json = nlohmann::json;
using data::ReadIfPresent;
using data::ReadText;

int32_t ReadInt32(const json& value) { return data::ReadNumber<int32_t>(value); }
bool ReadBool(const json& value) { return value.get<bool>(); }

// A value that reads but may not be used fails the reading like one of the wrong type.
[[noreturn]] void Refuse(const json& value, const std::string& what) {
  throw json::other_error::create(501, what, &value);
}

}  // namespace

bool IsStoreProtocolUrl(std::string_view text) {
  constexpr std::string_view kScheme = "tessaro://";
  if (text.size() <= kScheme.size()) return false;
  for (size_t i = 0; i < kScheme.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kScheme[i]) return false;
  }
  // The whole text is checked, scheme included: a control character, space, DEL or any non-ASCII
  // byte fails it.
  for (char c : text) {
    if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7f) return false;
  }
  return true;
}

void from_json(const json& value, InstallCtrl& ctrl) {
  ctrl.code = ReadInt32(value.at("code"));
  ReadIfPresent(value, "app_id", ctrl.app_id, ReadText);
  ReadIfPresent(value, "source", ctrl.source, ReadText);
}

void from_json(const json& value, InstallerParams& params) {
  params.app_id = ReadText(value.at("app_id"));
  params.pseudo_protocol = ReadText(value.at("pseudo_protocol"));
  ReadIfPresent(value, "show", params.show, ReadBool);
  // These checks run after all the reads, so a type error is reported first. An empty value skips
  // its check.
  if (!params.app_id.empty() && !common::IsPackageName(params.app_id)) Refuse(value, "app_id is not a package name");
  if (!params.pseudo_protocol.empty() && !IsStoreProtocolUrl(params.pseudo_protocol)) {
    Refuse(value, "pseudo_protocol is not a store URL");
  }
}

void from_json(const json& value, CheckEnvironmentResultMessage& message) {
  message.result = ReadInt32(value.at("result"));
  ReadIfPresent(value, "msg", message.msg, ReadText);
}

ipc::QueryStopDownload ReadQueryStopDownload(const json& value) {
  ipc::QueryStopDownload query;
  if (!value.is_null()) ReadIfPresent(value, "channel_id", query.channel_id, data::ReadNumber<uint64_t>);
  return query;
}

AppInstallState ToAppInstallState(const common::InstallerAppInstallState& state, const std::string& event_name) {
  AppInstallState out;
  out.package_name = state.pkgname;
  out.status = event_name;
  out.percent = state.percent;
  out.completed_length = state.completed_length;
  out.total_length = state.total_length;
  out.download_speed = state.download_speed;
  out.engine_progress = state.engine_progress;
  // A missing game type becomes 0 and a missing engine name becomes "UNKNOWN", so the host always
  // gets both values.
  out.game_type = state.game_type.value_or(0);
  out.engine_name = state.engine_name.value_or("UNKNOWN");
  out.code = state.code;
  return out;
}

}  // namespace impl
