/*
 * Keeps firewall rules in firewall.json in the machine root, as a "rules" array and a "next_id"
 * counter. Every call that reads or changes the store takes an exclusive flock on firewall.lock
 * and loads the whole document; a change saves it back before the lock is released. A StoredRule
 * holds only a rule's id and reads the store again on each access, so it sees changes made by
 * other processes and gets kFileNotFound once its rule is gone. Every call but ListRules checks
 * machine.json "firewall_fail" first.
 */
#include "platform/shell/firewall.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "platform/core/file_write.h"
#include "platform/core/json_parse.h"
#include "platform/core/json_value.h"
#include "platform/core/machine_json.h"
#include "platform/core/machine_root.h"
#include "platform/core/process_env.h"
#include "platform/core/small_file.h"
#include "platform/core/win_error.h"

namespace platform::firewall {
namespace fs = std::filesystem;
using nlohmann::json;
namespace {

bool Fails(const char* call) {
  // An absent key reads as an empty list.
  json fail = MachineJson().value("firewall_fail", json::array());
  return fail.is_array() && std::find(fail.begin(), fail.end(), json(call)) != fail.end();
}

// Every read-change-write of the store runs under an exclusive lock shared by all processes of the root.
class StoreLock {
 public:
  StoreLock() {
    // O_NOFOLLOW refuses a link at the lock's name. A failed open or lock leaves fd_ at -1, which
    // ReadRule, ChangeStore and Item turn into kFail.
    fd_ = ::open((MachineRootDir() / "firewall.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ >= 0 && ::flock(fd_, LOCK_EX) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~StoreLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

json Load() {
  // A missing or unparsable file, or a store of the wrong shape, starts over with no rules and
  // next_id 1, so the first rule added gets id 1.
  json store = ParseJsonText(ReadSmallFile(MachineRootDir() / "firewall.json").value_or(std::string())).value;
  if (!store.is_object()) store = json::object();
  if (!store.contains("rules") || !store["rules"].is_array()) store["rules"] = json::array();
  if (!store.contains("next_id") || !store["next_id"].is_number_integer()) store["next_id"] = 1;
  return store;
}

bool Save(const json& store) {
  return WriteHostFile(MachineRootDir() / "firewall.json", store.dump(2) + "\n") == kErrorSuccess;
}

json ToJson(const Rule& rule, int64_t id) {
  return {{"id", id},
          {"name", Utf16ToUtf8(rule.name)},
          {"application_name", rule.application_name ? json(Utf16ToUtf8(*rule.application_name)) : json()},
          {"action", rule.action == kActionAllow ? "allow" : "block"},
          {"direction", rule.direction == kDirectionOut ? "out" : "in"},
          {"profiles", rule.profiles},
          {"protocol", rule.protocol},
          {"enabled", rule.enabled}};
}

Rule FromJson(const json& entry) {
  Rule rule;
  rule.name = Utf8ToUtf16(JsonText(entry, "name", ""));
  if (auto it = entry.find("application_name"); it != entry.end() && it->is_string()) {
    rule.application_name = Utf8ToUtf16(it->get<std::string>());
  }
  // Anything but "block" reads as allow, and anything but "out" reads as in.
  rule.action = JsonText(entry, "action", "allow") == "block" ? kActionBlock : kActionAllow;
  rule.direction = JsonText(entry, "direction", "in") == "out" ? kDirectionOut : kDirectionIn;
  rule.profiles = JsonInt(entry, "profiles", kProfileAll);
  rule.protocol = JsonInt(entry, "protocol", kProtocolAny);
  // A stored rule without an "enabled" flag reads as disabled.
  rule.enabled = JsonBool(entry, "enabled", false);
  return rule;
}

int64_t JsonId(const json& entry) {
  auto it = entry.find("id");
  return it != entry.end() && it->is_number_integer() ? it->get<int64_t>() : 0;
}

// Returns the first rule with that id. The pointer points into `store` and stays valid only while
// the rules array is left unchanged.
json* FindById(json& store, int64_t id) {
  for (json& entry : store["rules"]) {
    if (JsonId(entry) == id) return &entry;
  }
  return nullptr;
}

// Reads a property of the rule with that id.
template <typename Read>
HResult ReadRule(const char* call, int64_t id, Read read) {
  if (Fails(call)) return kFail;
  StoreLock lock;
  if (!lock.held()) return kFail;
  json store = Load();
  json* entry = FindById(store, id);
  // Another process may have removed the rule since its id was taken.
  if (!entry) return kFileNotFound;  // removed since it was found
  read(*entry);
  return kOk;
}

// Changes the store under its lock; only an elevated process may.
template <typename Change>
HResult ChangeStore(const char* call, Change change) {
  if (Fails(call)) return kFail;
  // The fault switch is checked before elevation, so a listed call fails with kFail even for a
  // caller that is not elevated.
  if (!IsElevated()) return kAccessDenied;
  StoreLock lock;
  if (!lock.held()) return kFail;
  json store = Load();
  HResult result = change(store);
  // Only a change that returns kOk is saved; otherwise the file is left as it was.
  if (result == kOk && !Save(store)) return kFail;
  return result;
}

}  // namespace

HResult StoredRule::GetApplicationName(std::optional<WString>* name) const {
  return ReadRule("get_application_name", id_, [&](const json& entry) { *name = FromJson(entry).application_name; });
}

HResult StoredRule::PutApplicationName(WStringView name) {
  return ChangeStore("put_application_name", [&](json& store) {
    json* entry = FindById(store, id_);
    if (!entry) return kFileNotFound;
    (*entry)["application_name"] = Utf16ToUtf8(name);
    return kOk;
  });
}

HResult StoredRule::GetEnabled(bool* enabled) const {
  return ReadRule("get_enabled", id_, [&](const json& entry) { *enabled = FromJson(entry).enabled; });
}

HResult StoredRule::PutEnabled(bool enabled) {
  return ChangeStore("put_enabled", [&](json& store) {
    json* entry = FindById(store, id_);
    if (!entry) return kFileNotFound;
    (*entry)["enabled"] = enabled;
    return kOk;
  });
}

HResult RuleCollection::Item(WStringView name, StoredRule* rule) const {
  if (Fails("item")) return kFail;
  StoreLock lock;
  if (!lock.held()) return kFail;
  json store = Load();
  std::string wanted = Utf16ToUtf8(name);
  for (const json& entry : store["rules"]) {
    // Names are compared as exact UTF-8 bytes, case included, and the first rule with the name
    // wins.
    if (JsonText(entry, "name", "") == wanted) {
      rule->id_ = JsonId(entry);
      return kOk;
    }
  }
  return kFileNotFound;
}

HResult RuleCollection::Add(const Rule& rule) {
  return ChangeStore("add", [&](json& store) {
    // Ids come from next_id, which this code only raises, so an id stays tied to one rule. With
    // next_id 3, the new rule gets 3 and next_id becomes 4.
    int64_t id = store["next_id"].get<int64_t>();
    store["next_id"] = id + 1;
    store["rules"].push_back(ToJson(rule, id));
    return kOk;
  });
}

HResult RuleCollection::Remove(WStringView name) {
  return ChangeStore("remove", [&](json& store) {
    std::string unwanted = Utf16ToUtf8(name);
    json& rules = store["rules"];
    // Removes every rule with that name; a name that no rule has still succeeds and saves the
    // store.
    rules.erase(std::remove_if(rules.begin(), rules.end(),
                               [&](const json& entry) { return JsonText(entry, "name", "") == unwanted; }),
                rules.end());
    return kOk;
  });
}

HResult Policy::GetRules(RuleCollection* rules) const {
  *rules = RuleCollection();
  // The out-parameter is reset before the fault check, so it is replaced even when kFail is
  // returned.
  return Fails("rules") ? kFail : kOk;
}

HResult CreatePolicy(Policy* policy) {
  *policy = Policy();
  return Fails("policy") ? kFail : kOk;
}

HResult CreateRule(Rule* rule) {
  *rule = Rule();
  return Fails("create_rule") ? kFail : kOk;
}

std::vector<Rule> ListRules() {
  // Returns the rules in file order, without their ids.
  StoreLock lock;
  std::vector<Rule> rules;
  json store = Load();
  for (const json& entry : store["rules"]) rules.push_back(FromJson(entry));
  return rules;
}

}  // namespace platform::firewall
