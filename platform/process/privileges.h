// The process token's privileges. An elevated process holds every privilege below, a process that is
// not elevated only those of a standard user; adjusting one changes this process's record and
// nothing else (the host grants no rights through it).
#pragma once

#include <cstdint>

#include "platform/core/wide_text.h"

namespace platform {

constexpr uint32_t kErrorNotAllAssigned = 1300;
constexpr uint32_t kErrorNoSuchPrivilege = 1313;

// LookupPrivilegeValue: whether the system knows the name (compared without regard to case).
bool LookupPrivilege(WStringView name);

// AdjustTokenPrivileges for one privilege: 0, kErrorNoSuchPrivilege, or kErrorNotAllAssigned when
// the token does not hold it (nothing changes then).
uint32_t AdjustTokenPrivilege(WStringView name, bool enable);

bool IsPrivilegeEnabled(WStringView name);

}  // namespace platform
