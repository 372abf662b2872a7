/*
 * Manages one named allow rule through the firewall policy's COM objects. Each public call enters
 * COM for itself, opens the policy's rule collection and looks the rule up by name. It then
 * repairs, replaces, adds or removes it.
 */
#include "src/impl/firewall_rules.h"

#include <optional>

#include "platform/shell/firewall.h"
#include "src/impl/com_call_scope.h"

namespace impl {

namespace fw = platform::firewall;
using platform::WString;
using platform::WStringView;

namespace {

// The usual HRESULT rule: negative values are failures, while zero and positive values are
// success.
bool Failed(fw::HResult hr) { return hr < 0; }

// Points the rule at the program and enables it; false when any call fails.
bool RepairRule(fw::StoredRule* rule, WStringView program_path) {
  std::optional<WString> application;
  if (Failed(rule->GetApplicationName(&application))) return false;
  // Only a rule that names no program, or another one, is rewritten, so a correct rule costs no
  // writes.
  if ((!application || *application != program_path) && Failed(rule->PutApplicationName(program_path))) return false;
  bool enabled = false;
  if (Failed(rule->GetEnabled(&enabled))) return false;
  return enabled || !Failed(rule->PutEnabled(true));
}

// The policy's rule collection, or false when the policy cannot be had.
bool OpenRules(fw::RuleCollection* rules) {
  fw::Policy policy;
  return !Failed(fw::CreatePolicy(&policy)) && !Failed(policy.GetRules(rules));
}

}  // namespace

void FirewallRules::AddRule(WStringView name, WStringView program_path) {
  ComCallScope com;
  if (!com.usable()) return;
  fw::RuleCollection rules;
  if (!OpenRules(&rules)) return;
  fw::StoredRule existing;
  // Any answer other than kOk counts as no rule of that name, and a new one is added.
  if (rules.Item(name, &existing) == fw::kOk) {
    if (RepairRule(&existing, program_path)) return;
    rules.Remove(name);  // replaced below whatever this answers
  }
  fw::Rule rule;
  if (Failed(fw::CreateRule(&rule))) return;
  rule.name = WString(name);
  rule.application_name = WString(program_path);
  rule.action = fw::kActionAllow;
  rule.profiles = fw::kProfileAll;
  rule.enabled = true;
  // The outcome of Add is not looked at, and the caller learns nothing either way.
  rules.Add(rule);
}

void FirewallRules::RemoveRule(WStringView name) {
  ComCallScope com;
  if (!com.usable()) return;
  fw::RuleCollection rules;
  if (!OpenRules(&rules)) return;
  fw::StoredRule existing;
  if (rules.Item(name, &existing) == fw::kOk) rules.Remove(name);
}

}  // namespace impl
