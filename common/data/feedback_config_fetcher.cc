/*
 * Finds the support group's number and link. The built-in pair from settings is the start.
 * FetchKXGroupCfg asks the recall service and lays its answer over that pair through
 * SupportGroupOfRecallField, which keeps each built-in field it cannot replace.
 */
#include "common/data/feedback_config_fetcher.h"

#include <nlohmann/json.hpp>

#include "base/log.h"
#include "common/data/json_text.h"
#include "common/data/zqv_recall_fetcher.h"
#include "common/web_link.h"
#include "platform/core/machine_root.h"
#include "platform/core/json_parse.h"

namespace common {

namespace {

using json = nlohmann::json;

constexpr char kDefaultGroupNumber[] = "768341205";
constexpr char kDefaultGroupLink[] =
    "https://qun.quillon.example/join?_wv=1027&k=Xq7Rk2VbN9mT4pLc8WdF3hJs6YgA1zEu"
    "&authKey=d3y6IpFyBj4HvXS33ZFmuIZ97%2FOHXCWwi%2BoGwodM%2BqTdF7LYQoRd6CpbxTmIiseA&noverify=0"
    "&group_code=768341205";

}  // namespace

SupportGroup BuiltInSupportGroup() {
  return {platform::SettingString("support_group_number", kDefaultGroupNumber),
          platform::SettingString("support_group_link", kDefaultGroupLink)};
}

SupportGroup FetchKXGroupCfg(const std::string& scene) {
  SupportGroup group = BuiltInSupportGroup();
  json condition;
  // The condition comes out as {"error_code":{"repStr":["0"]},"scene":{"repStr":[scene]}}.
  condition["error_code"]["repStr"] = json::array({"0"});
  condition["scene"]["repStr"] = json::array({scene.empty() ? std::string("unkown") : scene});
  const std::optional<json> config = FetchZqvRecall("RecallBbsFeedbackCfg", "vezk", condition);
  if (!config) return group;
  return SupportGroupOfRecallField(*config, std::move(group));
}

SupportGroup SupportGroupOfRecallField(const json& config, SupportGroup group) {
  try {
    const platform::ParsedJson<json> parsed = platform::ParseJsonText(config.at("content").get<std::string>());
    if (!parsed.ok()) {
      TLOG("FetchKXGroupCfg json parse error, {}", parsed.message);
      return group;
    }
    const json& groups = parsed.value;
    // at(0) throws on an empty array or a non-array; the catch below turns that into keeping the
    // group as it stands.
    const json& first = groups.at(0);
    // The number is set before the link is read, so it survives a bad or missing link; 768 becomes
    // the text "768".
    group.number = std::to_string(data::ReadNumber<uint64_t>(first.at("kx_number")));
    const std::string link = first.at("kx_group_link").get<std::string>();
    if (IsWebLink(link)) {
      group.link = link;
    } else {
      // The log leaves the refused text out.
      TLOG("FetchKXGroupCfg refuses a join link that is no web address");
    }
  } catch (const json::exception& e) {
    TLOG("FetchKXGroupCfg json parse error, {}", e.what());
  }
  return group;
}

}  // namespace common
