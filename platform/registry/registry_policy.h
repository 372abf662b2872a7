// Who may do what to a registry key: elevation for machine-wide writes, and the machine's deny rules
// for fault tests, as the caller's description of the machine says. Internal to the registry.
#pragma once

#include <cstdint>

#include "platform/core/result.h"
#include "platform/registry/registry_path.h"

namespace platform::registry_detail {

constexpr uint32_t kReadRights = kKeyQueryValue | kKeyEnumerateSubKeys | kKeyNotify;
constexpr uint32_t kWriteRights =
    kKeySetValue | kKeyCreateSubKey | kKeyCreateLink | kDeleteAccess | 0x00040000 /*WRITE_DAC*/ |
    0x00080000 /*WRITE_OWNER*/;

// Success, or 5 (with the rule that refused) when `access` may not be granted on the key. With
// `whole_tree`, a rule on any sub-key refuses too (the access reaches every key below). `machine`:
// the description as MachineDescription gives it, taken once per registry call.
Result<> CheckKeyAccess(const StorePath& path, uint32_t access, const Machine& machine, bool whole_tree = false);

}  // namespace platform::registry_detail
