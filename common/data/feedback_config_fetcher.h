// The support chat group that the installer's message and feedback boxes offer: built in (as
// settings), or as the recall service configures it.
#pragma once

#include <string>

#include <nlohmann/json_fwd.hpp>

namespace common {

struct SupportGroup {
  std::string number;  // the group's number in decimal
  std::string link;    // the URL that opens the group's join page; it carries an access token: never log it

  bool operator==(const SupportGroup&) const = default;
};

// settings.json "support_group_number" and "support_group_link".
SupportGroup BuiltInSupportGroup();

// Asks the recall service ("RecallBbsFeedbackCfg" for business "vezk", error code "0" and the scene,
// "unkown" when it is empty) and takes its group in place of the built-in one: "content" holds JSON
// text of an array whose first object gives "kx_number" (any number) and "kx_group_link" (a string,
// taken only when it is an http or https URL). What the answer does not give stays built in; a
// number read before a bad link stays read. Always gives a group.
SupportGroup FetchKXGroupCfg(const std::string& scene);
// FetchKXGroupCfg's reading of the recall answer's field, over `group`.
SupportGroup SupportGroupOfRecallField(const nlohmann::json& config, SupportGroup group);

}  // namespace common
