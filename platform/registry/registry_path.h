// Where a registry key lives in the store: every hive and view resolves to a path under one of two
// stored roots. Internal to the registry.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/core/machine.h"
#include "platform/registry/registry.h"

namespace platform::registry_detail {

// Row ids of the two stored roots.
constexpr int64_t kMachineRoot = 1;  // HKEY_LOCAL_MACHINE
constexpr int64_t kUsersRoot = 2;    // HKEY_USERS; HKCU is its sub-key named after the user

struct StorePath {
  int64_t root = kMachineRoot;
  std::vector<WString> components;
};

// HKCR -> HKLM\SOFTWARE\Classes, HKCU -> HKEY_USERS\<user>, and with kKeyWow64_32Key in `access`
// HKLM\SOFTWARE\X -> HKLM\SOFTWARE\WOW6432Node\X. `machine` (the description) names the user.
// Returns 0, 161 (bad path) or 87 (name too long).
uint32_t ResolveKeyPath(Hive hive, WStringView path, uint32_t access, const Machine& machine, StorePath* out);

// True when `outer` is `inner` or one of its parents.
bool IsWithin(const StorePath& inner, const StorePath& outer);

}  // namespace platform::registry_detail
