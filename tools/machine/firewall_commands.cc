// "firewall": the machine's firewall rules (the rule store of the root).
#include <cstdio>

#include "platform/shell/firewall.h"
#include "tools/machine/command.h"

namespace machine_tool {
namespace {

namespace fw = platform::firewall;

std::string ProfilesText(int32_t profiles) {
  if (profiles == fw::kProfileAll) return "all";
  char text[16];
  std::snprintf(text, sizeof text, "0x%x", static_cast<unsigned>(profiles));
  return text;
}

// One rule a line: name, state, action, direction, profiles, program.
int List() {
  for (const fw::Rule& rule : fw::ListRules()) {
    std::printf("%s\t%s\t%s\t%s\tprofiles=%s\t%s\n", platform::Utf16ToUtf8(rule.name).c_str(),
                rule.enabled ? "enabled" : "disabled", rule.action == fw::kActionAllow ? "allow" : "block",
                rule.direction == fw::kDirectionOut ? "out" : "in", ProfilesText(rule.profiles).c_str(),
                rule.application_name ? platform::Utf16ToUtf8(*rule.application_name).c_str() : "-");
  }
  return 0;
}

int Firewall(const Args& args) {
  if (args.size() == 1 && args[0] == "list") return List();
  return Fail("usage: firewall list");
}

const bool kRegistered = RegisterCommand(
    {"firewall", "  firewall list               firewall rules: name, state, action, direction, profiles, program\n",
     Firewall});

}  // namespace
}  // namespace machine_tool
