/*
 * Finds the account to run the machine's programs as. DesktopUser feeds the machine root, each
 * file of kChoosingFiles in it, and every entry of its certificates folder into one WayChangers.
 * It then takes that collection's sole Changer and turns it into an Account with AccountOf.
 */
#include "platform/process/desktop_user.h"

#include <grp.h>
#include <pwd.h>

#include <algorithm>

#include "platform/core/machine_root.h"
#include "platform/files/way_changers.h"

namespace platform {
namespace fs = std::filesystem;
namespace {

// What in the machine root chooses the programs that run: the drive table, the tools and services
// named in the settings, the registered install folders, and whose servers' packages are taken.
constexpr const char* kChoosingFiles[] = {"machine.json", "settings.json", "registry.db", "certificates"};

Result<> CountIfThere(WayChangers* changers, const fs::path& path) {
  Result<> counted = changers->Add(path);
  // A file that is not there is skipped, so a machine without a registry still resolves; any other
  // failure goes back to the caller.
  if (!counted.ok() && counted.error() == kErrorFileNotFound) return {};
  return counted;
}

Result<> CountFolderEntries(WayChangers* changers, const fs::path& folder) {
  std::error_code ec;
  // A missing path, or a link even to a folder (symlink_status does not follow it), adds no
  // entries.
  if (!fs::is_directory(fs::symlink_status(folder, ec))) return {};
  for (const fs::directory_entry& entry : fs::directory_iterator(folder, ec)) {
    Result<> counted = changers->AddPlace(entry.path());
    // An entry gone between listing and adding is skipped.
    if (!counted.ok() && counted.error() != kErrorFileNotFound) return counted;
  }
  return {};
}

Account AccountOf(const Changer& changer) {
  Account account{changer.uid, changer.gid, {}, {}, {}};
  // Root keeps its ids alone: no name, home or groups are looked up.
  if (changer.uid == 0) return account;
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* user = nullptr;
  if (::getpwuid_r(changer.uid, &entry, buffer.data(), buffer.size(), &user) != 0 || user == nullptr) {
    return account;  // no entry: its ids alone, no groups
  }
  account.gid = user->pw_gid;
  account.name = user->pw_name;
  account.home = user->pw_dir;
  int count = 64;
  account.groups.resize(static_cast<size_t>(count));
  // With more than 64 groups the call returns -1 and sets count to the number needed, so the list
  // is sized to that and fetched again; a user in 70 groups gets 70 slots on the second call.
  if (::getgrouplist(user->pw_name, user->pw_gid, account.groups.data(), &count) < 0) {
    account.groups.resize(static_cast<size_t>(count));
    ::getgrouplist(user->pw_name, user->pw_gid, account.groups.data(), &count);
  }
  account.groups.resize(static_cast<size_t>(std::max(count, 0)));
  return account;
}

}  // namespace

Result<Account> DesktopUser() {
  const fs::path root = MachineRootDir();
  WayChangers changers;
  RETURN_IF_FAILED(changers.Add(root));
  for (const char* name : kChoosingFiles) RETURN_IF_FAILED(CountIfThere(&changers, root / name));
  RETURN_IF_FAILED(CountFolderEntries(&changers, root / "certificates"));
  ASSIGN_OR_RETURN(Changer changer, changers.Sole());
  return AccountOf(changer);
}

}  // namespace platform
