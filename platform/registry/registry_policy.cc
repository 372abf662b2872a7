/*
 * Decides whether a resolved key may be opened with an access mask. The administrator mode passes
 * everything; any write right on the machine root needs elevation, and HKCR is covered because it
 * resolves there. The machine's registry_deny rules come last. Each rule key resolves through
 * ResolveKeyPath as a caller's path does, so HKCU and HKCR rules land on the same stored keys.
 */
#include "platform/registry/registry_policy.h"

#include <optional>
#include <string>

#include "platform/core/admin_mode.h"
#include "platform/core/process_env.h"
#include "platform/core/win_error.h"

namespace platform::registry_detail {
namespace {

// Unknown hive text gives nullopt, and the rule is skipped.
std::optional<Hive> HiveFromRule(const std::string& name) {
  WString folded = ToLowerAscii(Utf8ToUtf16(name));
  if (folded == u"hklm" || folded == u"hkey_local_machine") return Hive::kLocalMachine;
  if (folded == u"hkcu" || folded == u"hkey_current_user") return Hive::kCurrentUser;
  if (folded == u"hkcr" || folded == u"hkey_classes_root") return Hive::kClassesRoot;
  return std::nullopt;
}

// Only these exact lower-case words match; any other text gives 0, so the rule never refuses.
uint32_t RightsOfRule(const std::string& access) {
  if (access == "read") return kReadRights;
  if (access == "write") return kWriteRights;
  if (access == "all") return kReadRights | kWriteRights;
  return 0;
}

// Rule keys resolve with access 0, never in the 32-bit view. Example: a "write" rule on HKCU
// SOFTWARE\Quillon refuses a whole-tree write on HKCU\SOFTWARE, because the denied key lies below.
bool DeniedByRules(const StorePath& path, uint32_t access, const Machine& machine, bool whole_tree) {
  for (const RegistryDenyRule& rule : machine.registry_deny) {
    std::optional<Hive> hive = HiveFromRule(rule.hive);
    uint32_t rights = RightsOfRule(rule.access);
    if (!hive || (rights & access) == 0) continue;
    StorePath denied;
    if (ResolveKeyPath(*hive, Utf8ToUtf16(rule.key), 0, machine, &denied)) continue;
    if (IsWithin(path, denied) || (whole_tree && IsWithin(denied, path))) return true;
  }
  return false;
}

}  // namespace

Result<> CheckKeyAccess(const StorePath& path, uint32_t access, const Machine& machine, bool whole_tree) {
  if (IsAdministratorMode()) return {};
  if ((access & kWriteRights) && path.root == kMachineRoot && !IsElevated(machine)) {
    return Result<>::Failure(kErrorAccessDenied, "HKEY_LOCAL_MACHINE is written only by an elevated process");
  }
  if (DeniedByRules(path, access, machine, whole_tree)) {
    return Result<>::Failure(kErrorAccessDenied, "refused by a registry_deny rule of machine.json");
  }
  return {};
}

}  // namespace platform::registry_detail
