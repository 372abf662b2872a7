/*
 * Validates the JSON bodies of the service queries against fixed member lists. Each check walks
 * its list, demands every listed member with the right JSON kind and rejects any extra member; it
 * then applies value rules such as fixed numbers or hex patterns. Each result is a string: "ok",
 * or a message that names the member by its path. The request checks chain nested object checks
 * and stop at the first verdict that is not "ok". The client-update and app-detail checks share
 * one env_info list.
 */
#include "tools/devserver/query_checks.h"

#include <cstdint>
#include <limits>
#include <regex>
#include <set>
#include <utility>
#include <vector>
#include <nlohmann/json.hpp>

namespace devserver {
namespace {

using nlohmann::json;

// kAny accepts any JSON value. It marks members whose inner shape is checked separately, or not at
// all.
enum class Kind { kInt32, kUint32, kUint64, kText, kAny };

using Members = std::vector<std::pair<const char*, Kind>>;

// Built once, on first call, as a function-local static and shared by every env_info check.
// CheckObject treats these 30 entries as both the required members and the only allowed ones.
const Members& EnvInfoMembers() {
  static const Members members = {
      {"client_type", Kind::kInt32},         {"oem_type", Kind::kInt32},
      {"cpu_core_number", Kind::kInt32},     {"physical_memory", Kind::kInt32},
      {"is_auto_pre_download", Kind::kInt32}, {"is_open_market", Kind::kInt32},
      {"vt_state", Kind::kInt32},            {"hyperv_state", Kind::kInt32},
      {"udex_version", Kind::kText},         {"velmora_version", Kind::kText},
      {"architecture", Kind::kText},         {"architecture_machine", Kind::kText},
      {"cpu_vendor", Kind::kText},           {"cpu_model", Kind::kText},
      {"graphics_model", Kind::kText},       {"graphics_vendor", Kind::kText},
      {"guid", Kind::kText},                 {"image_version", Kind::kText},
      {"locale", Kind::kText},               {"login_openid", Kind::kText},
      {"login_type", Kind::kText},           {"main_version", Kind::kText},
      {"media_channel", Kind::kText},        {"vorla", Kind::kText},
      {"region", Kind::kText},               {"system_version", Kind::kText},
      {"max_disk_size", Kind::kUint64},      {"zqv_install_time", Kind::kUint64},
      {"zqv_open_time", Kind::kUint64},      {"is_support_hyperv", Kind::kInt32},
  };
  return members;
}

// nlohmann keeps a parsed non-negative integer as unsigned and a negative one as signed, so kInt32
// bounds each storage on its own side. For example, 3000000000 from text is unsigned and fails,
// while -5 is signed and passes.
bool HasKind(const json& value, Kind kind) {
  switch (kind) {
    case Kind::kInt32:
      return value.is_number_integer() &&
             (value.is_number_unsigned() ? value.get<uint64_t>() <= uint64_t{std::numeric_limits<int32_t>::max()}
                                         : value.get<int64_t>() >= std::numeric_limits<int32_t>::min());
    case Kind::kUint32:
      // kUint32 and kUint64 accept only unsigned storage, so a negative number fails even for the
      // 64-bit kind.
      return value.is_number_unsigned() && value.get<uint64_t>() <= std::numeric_limits<uint32_t>::max();
    case Kind::kUint64:
      return value.is_number_unsigned();
    case Kind::kText:
      return value.is_string();
    case Kind::kAny:
      return true;
  }
  return false;
}

// "ok", or the first member that is missing, extra or of the wrong kind, named under `where`.
std::string CheckObject(const json& value, const Members& members, const std::string& where) {
  // Members are checked in list order, so the verdict names the first listed member that is
  // missing or mistyped. Extra members are looked for only after every listed member passes.
  if (!value.is_object()) return where + ": not an object";
  std::set<std::string> known;
  for (const auto& [name, kind] : members) {
    known.insert(name);
    auto found = value.find(name);
    if (found == value.end()) return where + "." + name + ": missing";
    if (!HasKind(*found, kind)) return where + "." + name + ": wrong type";
  }
  // The shapes are closed: a body with an extra "debug" key gives "body.debug: not a member".
  for (const auto& [name, member] : value.items()) {
    if (!known.count(name)) return where + "." + name + ": not a member";
  }
  return "ok";
}

// regex_match must cover the whole string, so exactly 32 lower-case hex characters pass. A
// non-string gives false instead of throwing on get.
bool IsMachineGuid(const json& value) {
  return value.is_string() && std::regex_match(value.get<std::string>(), std::regex("[0-9a-f]{32}"));
}

}  // namespace

std::string CheckEnvInfo(const json& env_info) { return CheckObject(env_info, EnvInfoMembers(), "env_info"); }

std::string CheckClientUpdateRequest(const json& body) {
  // env_info is kAny here, so this pass only demands that it is present. Its own shape is checked
  // last by CheckEnvInfo, so those messages start with "env_info." rather than "body.env_info".
  std::string verdict = CheckObject(body,
                                    {{"env_info", Kind::kAny},
                                     {"guid", Kind::kText},
                                     {"oem_type", Kind::kInt32},
                                     {"scene", Kind::kInt32},
                                     {"supply_channel", Kind::kUint32}},
                                    "body");
  if (verdict != "ok") return verdict;
  // These lookups on the const body rely on CheckObject having proven that the members exist with
  // their kinds.
  if (!IsMachineGuid(body["guid"])) return "body.guid: not 32 lower-case hex digits";
  // Comparing with an integer literal is numeric whatever the storage, so an unsigned 2 passes.
  if (body["scene"] != 2) return "body.scene: not 2";
  if (body["oem_type"] != 0) return "body.oem_type: not 0";
  return CheckEnvInfo(body["env_info"]);
}

std::string CheckAppDetailRequest(const json& body) {
  std::string verdict = CheckObject(body, {{"env_info", Kind::kAny}, {"pkg_name", Kind::kText}}, "body");
  // The outer shape comes first; env_info is checked only when it passes.
  return verdict != "ok" ? verdict : CheckEnvInfo(body["env_info"]);
}

std::string CheckRecallRequest(const json& body) {
  std::string verdict = CheckObject(body, {{"condition", Kind::kAny}, {"reqHead", Kind::kAny}}, "body");
  // Each nested object is checked only after its parent passed. So body["condition"],
  // body["reqHead"] and reqHead.userInfo are read only once they are known to exist.
  if (verdict == "ok") verdict = CheckObject(body["condition"], {{"bid", Kind::kText}, {"listS", Kind::kAny}}, "condition");
  if (verdict == "ok") {
    verdict = CheckObject(body["reqHead"],
                          {{"cmd", Kind::kText},
                           {"expSceneIds", Kind::kText},
                           {"requestId", Kind::kText},
                           {"userInfo", Kind::kAny}},
                          "reqHead");
  }
  if (verdict == "ok") verdict = CheckObject(body["reqHead"]["userInfo"], {{"guid", Kind::kText}}, "reqHead.userInfo");
  if (verdict != "ok") return verdict;
  const json& head = body["reqHead"];
  // A number 92403 would already have failed the kText check, so only the exact string passes.
  if (head["expSceneIds"] != "92403") return "reqHead.expSceneIds: not \"92403\"";
  // requestId is known to be text here. Only upper-case hex in 8-4-4-4-12 groups passes.
  if (!std::regex_match(head["requestId"].get<std::string>(),
                        std::regex("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}"))) {
    return "reqHead.requestId: not an upper-case GUID";
  }
  if (!IsMachineGuid(head["userInfo"]["guid"])) return "reqHead.userInfo.guid: not 32 lower-case hex digits";
  return "ok";
}

}  // namespace devserver
