// machine.json as the layer reads it: parsed and checked once per change of the file, every value
// of the type its readers take and the defaults filled in, so that reading it never fails.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

struct OsVersion {
  unsigned major = 10;
  unsigned minor = 0;
  unsigned build = 19045;
};

// One entry of the drive table, under the name the description gives it (a drive letter, else
// ignored by the drive readers).
struct MachineDrive {
  std::string name;
  std::string path;  // the host folder, relative to the machine root unless absolute; empty: none
};

// A fault switch of the registry: `access` ("read", "write" or "all") to the key `key` of `hive`
// and below it is refused. Texts the description leaves out are empty.
struct RegistryDenyRule {
  std::string hive;
  std::string key;
  std::string access;
};

// The hardware tables and fault switches that one room each reads (platform/core/machine_json.h).
struct DescribedTables;

struct Machine {
  std::string user = "tessaro";
  std::optional<bool> elevated;  // forced either way; none: the process's own rights decide
  int session_id = 1;
  uint32_t ansi_code_page = 936;
  OsVersion os;
  std::string windows_dir = "C:\\Windows";
  std::vector<MachineDrive> drives;  // in the order of their names
  std::vector<RegistryDenyRule> registry_deny;
  std::shared_ptr<const DescribedTables> tables;

  // The drive table's entry for `letter` (either case).
  const MachineDrive* Drive(char16_t letter) const;
};

// Whether two readings of the description (as MachineDescription gives them) say the same: every
// field above is read from what they say.
bool SameDescription(const Machine& a, const Machine& b);

}  // namespace platform
