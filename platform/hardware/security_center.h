// The Security Center's WMI namespace (ROOT\SecurityCenter2): the antivirus products it lists.
// machine.json "security_center" describes it: {"AntiVirusProduct": [{"displayName": "..."}]}, or
// false for a machine without the namespace (as a server edition). Linux has no security center, so
// a machine that does not describe one has the namespace with an empty product list.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace platform::wmi {

bool SecurityCenterPresent();
// The objects of a class of the namespace; none for a class it does not have.
std::optional<nlohmann::json> SecurityCenterObjects(const std::string& class_name);

}  // namespace platform::wmi
