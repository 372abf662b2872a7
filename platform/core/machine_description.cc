/*
 * Turns machine.json's bytes into the description its readers use. LoadMachineDescription parses
 * the text and has Check walk the rule table, removing each value whose JSON type its rule does
 * not allow and reporting it through the fault callback. It then lays the file's remaining
 * top-level keys over the defaults. MachineFromDescription lifts the fields the typed Machine
 * holds and keeps the whole JSON beside them for readers of their own tables.
 */
#include "platform/core/machine_description.h"

#include <iterator>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/core/json_parse.h"
#include "platform/core/json_value.h"
#include "platform/core/machine_json.h"

namespace platform {
namespace {

using json = nlohmann::json;

// Bits combined in a Rule's kinds; a value fits when it matches any bit that is set.
enum Kind : unsigned {
  kText = 1,
  kWholeNumber = 2,     // 0 or more
  // Any integer: nlohmann reports a non-negative integer as both unsigned and integer, so 7 fits
  // both kinds and -7 only this one; no floating-point number fits either.
  kSignedNumber = 4,
  kBool = 8,
  kObject = 16,
  kList = 32,
};

// One key's allowed types. An object rule may also check the object's own keys, either by name or,
// with per_entry, every key against the first member rule.
struct Rule {
  const char* key;
  unsigned kinds;
  const Rule* members = nullptr;  // for objects: the rules of their own keys
  size_t member_count = 0;
  bool per_entry = false;  // the members' rules apply to every entry alike (the drive table)
};

template <size_t N>
constexpr Rule Object(const char* key, const Rule (&members)[N], bool per_entry = false) {
  return {key, kObject, members, N, per_entry};
}

bool Fits(const json& value, unsigned kinds) {
  return ((kinds & kText) && value.is_string()) || ((kinds & kWholeNumber) && value.is_number_unsigned()) ||
         ((kinds & kSignedNumber) && value.is_number_integer()) || ((kinds & kBool) && value.is_boolean()) ||
         ((kinds & kObject) && value.is_object()) || ((kinds & kList) && value.is_array());
}

// Names the set bits in kNames order, joined by "or": kText | kWholeNumber gives "text or a whole
// number of 0 or more".
std::string KindText(unsigned kinds) {
  static const std::pair<unsigned, const char*> kNames[] = {
      {kText, "text"},           {kWholeNumber, "a whole number of 0 or more"},
      {kSignedNumber, "a whole number"}, {kBool, "true or false"},
      {kObject, "an object"},    {kList, "a list"}};
  std::string text;
  for (const auto& [kind, name] : kNames) {
    if (!(kinds & kind)) continue;
    if (!text.empty()) text += " or ";
    text += name;
  }
  return text;
}

const Rule kOsMembers[] = {
    {"major", kWholeNumber},       {"minor", kWholeNumber},       {"build", kWholeNumber},
    {"product_type", kWholeNumber}, {"build_flags", kWholeNumber}, {"ntdll", kBool},
};

const Rule kDriveMembers[] = {
    {"path", kText},               {"file_system", kText},          {"type", kText | kWholeNumber},
    {"bus", kText | kWholeNumber}, {"free_bytes", kWholeNumber},    {"total_bytes", kWholeNumber},
    {"read_only", kBool},          {"solid_state", kBool},          {"trim", kBool},
    {"seek_penalty", kBool},       {"rotation_rate", kWholeNumber}, {"disk", kWholeNumber | kList},
    {"fail", kList},
};
// The drive table is keyed by drive letter, so with per_entry each entry (C, D, ...) is checked
// against this one object rule.
const Rule kDriveEntry[] = {Object("drive", kDriveMembers)};

const Rule kMemoryMembers[] = {
    {"installed_kb", kWholeNumber | kBool}, {"total_bytes", kWholeNumber}, {"available_bytes", kWholeNumber}};
const Rule kScreenMembers[] = {{"width", kWholeNumber}, {"height", kWholeNumber}, {"dpi", kWholeNumber},
                                {"width_mm", kWholeNumber}, {"height_mm", kWholeNumber}};
const Rule kFaultMembers[] = {{"CoCreateGuid", kBool}, {"SetEndOfFile", kBool}};

// Keys whose readers give other types a meaning of their own (a non-text "locale" is a machine
// without one) have no rule.
const Rule kRules[] = {
    {"user", kText},
    {"computer_name", kText},
    {"session_id", kSignedNumber},
    {"ansi_code_page", kWholeNumber},
    Object("os", kOsMembers),
    {"native_arch", kText | kSignedNumber},
    {"native_machine", kText | kSignedNumber | kBool},
    Object("drives", kDriveEntry, /*per_entry=*/true),
    {"windows_dir", kText},
    {"elevated", kBool},
    {"disks", kList},
    {"network_adapters", kList},
    {"netbios_adapters", kList},
    {"cpuid", kObject},
    {"processor_features", kObject},
    {"logical_processors", kWholeNumber},
    Object("memory", kMemoryMembers),
    {"screen", kObject | kBool, kScreenMembers, std::size(kScreenMembers)},
    {"wmi", kObject},
    {"known_folders", kObject},
    {"file_creation_times", kObject},
    {"clipboard_fail", kText | kList},
    {"firewall_fail", kList},
    {"registry_deny", kList},
    Object("faults", kFaultMembers),
};

std::string Quoted(const std::string& key) { return "\"" + key + "\""; }

// Removes what breaks the rules from `object`; `where` names the object's place for the report.
void Check(json& object, const Rule* rules, size_t count, bool per_entry, const std::string& where,
           const DescriptionFault& fault) {
  std::vector<std::string> dropped;
  for (auto& [key, value] : object.items()) {
    const Rule* rule = nullptr;
    for (size_t i = 0; i < count && !rule; ++i) {
      // With per_entry the first rule is taken for every key; otherwise the rule named like the
      // key. A key that no rule names is left as it is.
      if (per_entry || key == rules[i].key) rule = &rules[i];
    }
    if (!rule) continue;
    // Each level passes its place plus a dot as the next level's where, so drive C's free_bytes is
    // reported as "drives"."C"."free_bytes".
    const std::string place = where + Quoted(key);
    // A null says no more than a missing key: the default applies without a word.
    if (!value.is_null() && !Fits(value, rule->kinds)) {
      fault("machine.json: " + place + " should be " + KindText(rule->kinds) + "; the default is used");
    }
    if (value.is_null() || !Fits(value, rule->kinds)) {
      dropped.push_back(key);
      continue;
    }
    // Only a value that fits is descended into; dropping a nested key leaves its object in place
    // without that key.
    if (rule->members) Check(value, rule->members, rule->member_count, rule->per_entry, place + ".", fault);
  }
  // Erased only after the loop, because erasing during items() would invalidate the iteration.
  for (const std::string& key : dropped) object.erase(key);
}

}  // namespace

json LoadMachineDescription(const json& defaults, const std::optional<std::string>& bytes, bool file_exists,
                            const DescriptionFault& fault) {
  json machine = defaults;
  // No bytes and no file is an ordinary fresh machine: the defaults, with no fault.
  if (!bytes) {
    if (file_exists) fault("machine.json: cannot be read; the defaults are used");
    return machine;
  }
  ParsedJson<json> parsed = ParseJsonText(*bytes);
  if (!parsed.ok()) {
    fault("machine.json: " + parsed.message + "; the defaults are used");
    return machine;
  }
  if (!parsed.value.is_object()) {
    fault("machine.json: not an object; the defaults are used");
    return machine;
  }
  Check(parsed.value, kRules, std::size(kRules), false, "", fault);
  // Each checked top-level key replaces its default whole, so an "os" object that gives only
  // "build" keeps no "major" from the defaults.
  for (auto& [key, value] : parsed.value.items()) machine[key] = std::move(value);
  return machine;
}

Machine MachineFromDescription(json description) {
  Machine machine;
  machine.user = JsonText(description, "user", machine.user);
  if (const json* elevated = JsonMember(description, "elevated")) machine.elevated = JsonAsBool(*elevated);
  // Taken only when it is an integer; otherwise the Machine's own default stays.
  if (const json* session = JsonMember(description, "session_id"); session && session->is_number_integer()) {
    machine.session_id = session->get<int>();
  }
  machine.ansi_code_page = JsonUint(description, "ansi_code_page", machine.ansi_code_page);
  if (const json* os = JsonMember(description, "os")) {
    machine.os.major = JsonUint(*os, "major", machine.os.major);
    machine.os.minor = JsonUint(*os, "minor", machine.os.minor);
    machine.os.build = JsonUint(*os, "build", machine.os.build);
  }
  machine.windows_dir = JsonText(description, "windows_dir", machine.windows_dir);
  if (const json* drives = JsonMember(description, "drives"); drives && drives->is_object()) {
    for (const auto& [name, entry] : drives->items()) machine.drives.push_back({name, JsonText(entry, "path", "")});
  }
  if (const json* rules = JsonMember(description, "registry_deny"); rules && rules->is_array()) {
    for (const json& rule : *rules) {
      if (!rule.is_object()) continue;
      machine.registry_deny.push_back(
          {JsonText(rule, "hive", ""), JsonText(rule, "key", ""), JsonText(rule, "access", "")});
    }
  }
  // Comes last because the description is moved here; every read above uses it first.
  machine.tables = std::make_shared<const DescribedTables>(DescribedTables{std::move(description)});
  return machine;
}

}  // namespace platform
