/*
 * Keeps a process-wide record of enabled privileges, checked against a fixed table of known names
 * that are each marked as held or not by a token that is not elevated. Find matches names without
 * regard to case. Adjusting checks the name and elevation first, then updates the shared list
 * under the mutex, which reads of the list also take.
 */
#include "platform/process/privileges.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "platform/core/process_env.h"

namespace platform {
namespace {

struct Privilege {
  const char16_t* name;
  bool standard_user;  // held by a token that is not elevated
};

constexpr Privilege kPrivileges[] = {
    {u"SeBackupPrivilege", false},       {u"SeChangeNotifyPrivilege", true},
    {u"SeCreateGlobalPrivilege", false}, {u"SeCreateSymbolicLinkPrivilege", false},
    {u"SeDebugPrivilege", false},        {u"SeImpersonatePrivilege", false},
    {u"SeIncreaseWorkingSetPrivilege", true}, {u"SeLoadDriverPrivilege", false},
    {u"SeManageVolumePrivilege", false}, {u"SeRestorePrivilege", false},
    {u"SeSecurityPrivilege", false},     {u"SeShutdownPrivilege", true},
    {u"SeSystemtimePrivilege", false},   {u"SeTakeOwnershipPrivilege", false},
    {u"SeTimeZonePrivilege", true},      {u"SeUndockPrivilege", true},
};

const Privilege* Find(WStringView name) {
  for (const Privilege& p : kPrivileges) {
    if (EqualsNoCase(p.name, name)) return &p;
  }
  return nullptr;
}

std::mutex g_mutex;
// Holds pointers into kPrivileges, compared by address. An entry is pushed only when it is absent,
// so each appears at most once.
std::vector<const Privilege*> g_enabled;

}  // namespace

bool LookupPrivilege(WStringView name) { return Find(name) != nullptr; }

uint32_t AdjustTokenPrivilege(WStringView name, bool enable) {
  const Privilege* privilege = Find(name);
  if (!privilege) return kErrorNoSuchPrivilege;
  // For example, SeDebugPrivilege in a process that is not elevated gives kErrorNotAllAssigned and
  // leaves the list as it was. Disabling an entry that is not in the list still returns 0.
  if (!privilege->standard_user && !IsElevated()) return kErrorNotAllAssigned;
  std::lock_guard<std::mutex> lock(g_mutex);
  auto it = std::find(g_enabled.begin(), g_enabled.end(), privilege);
  if (enable && it == g_enabled.end()) g_enabled.push_back(privilege);
  if (!enable && it != g_enabled.end()) g_enabled.erase(it);
  return 0;
}

bool IsPrivilegeEnabled(WStringView name) {
  const Privilege* privilege = Find(name);
  std::lock_guard<std::mutex> lock(g_mutex);
  return privilege && std::find(g_enabled.begin(), g_enabled.end(), privilege) != g_enabled.end();
}

}  // namespace platform
