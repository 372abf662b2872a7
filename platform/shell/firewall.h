// The machine's firewall policy as its COM objects present it (the policy, its rule collection,
// rule objects), kept as a rule store in <machine root>/firewall.json; no host firewall is touched.
// Changing the policy takes an elevated process. machine.json "firewall_fail" lists calls that fail
// for tests: "policy", "rules", "item", "get_application_name", "put_application_name",
// "get_enabled", "put_enabled", "create_rule", "add", "remove".
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/core/wide_text.h"

namespace platform::firewall {

using HResult = int32_t;
constexpr HResult kOk = 0;
constexpr HResult kFail = static_cast<HResult>(0x80004005);             // E_FAIL
constexpr HResult kAccessDenied = static_cast<HResult>(0x80070005);     // E_ACCESSDENIED
constexpr HResult kFileNotFound = static_cast<HResult>(0x80070002);     // no rule of that name
constexpr HResult kNotInitialized = static_cast<HResult>(0x800401F0);   // CO_E_NOTINITIALIZED

constexpr int32_t kActionBlock = 0;
constexpr int32_t kActionAllow = 1;
constexpr int32_t kDirectionIn = 1;
constexpr int32_t kDirectionOut = 2;
constexpr int32_t kProfileAll = 0x7FFFFFFF;
constexpr int32_t kProtocolAny = 256;

// A rule's properties; a new rule object starts with these defaults (inbound, allow, every
// profile, any protocol, port and address, disabled).
struct Rule {
  WString name;
  std::optional<WString> application_name;
  int32_t action = kActionAllow;
  int32_t direction = kDirectionIn;
  int32_t profiles = kProfileAll;
  int32_t protocol = kProtocolAny;
  bool enabled = false;
};

// A rule inside the policy (what the collection's Item gives): reads and writes go to the store.
class StoredRule {
 public:
  HResult GetApplicationName(std::optional<WString>* name) const;
  HResult PutApplicationName(WStringView name);
  HResult GetEnabled(bool* enabled) const;
  HResult PutEnabled(bool enabled);

 private:
  friend class RuleCollection;
  int64_t id_ = 0;
};

// The policy's rule collection.
class RuleCollection {
 public:
  // The first rule of that name; kFileNotFound when there is none.
  HResult Item(WStringView name, StoredRule* rule) const;
  HResult Add(const Rule& rule);
  // Removes every rule of that name; kOk also when there is none.
  HResult Remove(WStringView name);
};

// The policy object (created in-process); fails with kNotInitialized on a thread that is in no COM
// apartment.
class Policy {
 public:
  HResult GetRules(RuleCollection* rules) const;
};
HResult CreatePolicy(Policy* policy);

// A new, free-standing rule object with the defaults.
HResult CreateRule(Rule* rule);

// Every rule of the store, in the order they were added.
std::vector<Rule> ListRules();

}  // namespace platform::firewall
