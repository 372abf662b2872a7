/*
 * Serves the Security Center namespace from machine.json. SecurityCenterPresent is false only for
 * an explicit false. SecurityCenterObjects answers the three known classes, matched without regard
 * to case.
 */
#include "platform/hardware/security_center.h"

#include "platform/core/machine_json.h"
#include "platform/core/wide_text.h"

namespace platform::wmi {
namespace {

constexpr const char* kClasses[] = {"AntiVirusProduct", "AntiSpywareProduct", "FirewallProduct"};

nlohmann::json Described() { return MachineValue("security_center"); }

}  // namespace

bool SecurityCenterPresent() {
  nlohmann::json described = Described();
  return !(described.is_boolean() && !described.get<bool>());
}

std::optional<nlohmann::json> SecurityCenterObjects(const std::string& class_name) {
  for (const char* known : kClasses) {
    // An unknown class gives none. A known class that the description leaves out or gives as a
    // non-array gives an empty array.
    if (!EqualsNoCase(std::string_view(known), class_name)) continue;
    nlohmann::json described = Described();
    if (described.is_object()) {
      for (auto& [name, objects] : described.items()) {
        if (EqualsNoCase(std::string_view(name), class_name) && objects.is_array()) return objects;
      }
    }
    return nlohmann::json::array();
  }
  return std::nullopt;
}

}  // namespace platform::wmi
