#include "platform/core/machine_account.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/core/machine_root.h"
#include "platform/core/way_changers.h"

namespace platform {
namespace fs = std::filesystem;
namespace {

// What in the machine root chooses the programs that run: the drive table, the tools and services
// named in the settings, the registered install folders, and whose servers' packages are taken.
constexpr const char* kChoosingFiles[] = {"machine.json", "settings.json", "registry.db", "certificates"};

bool Missing(const Result<>& result) {
  return result.error() == kErrorFileNotFound || result.error() == kErrorPathNotFound;
}

Result<> CountIfThere(WayChangers* changers, const fs::path& path) {
  Result<> counted = changers->Add(path);
  if (Missing(counted)) return {};
  return counted;
}

Result<> CountFolderEntries(WayChangers* changers, const fs::path& folder) {
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(folder, ec))) return {};
  for (const fs::directory_entry& entry : fs::directory_iterator(folder, ec)) {
    Result<> counted = changers->AddPlace(entry.path());
    if (!counted.ok() && counted.error() != kErrorFileNotFound) return counted;
  }
  return {};
}

// A root that is not there yet is made in the nearest folder above it that is. Whoever can add an
// entry there could make the root first, so that folder must be one no other account may add to: a
// sticky folder keeps entries to their owners, but lets anyone make a new one.
Result<> CountWhereMade(WayChangers* changers, const fs::path& root) {
  for (fs::path folder = root.parent_path();; folder = folder.parent_path()) {
    Result<> counted = changers->Add(folder);
    if (Missing(counted) && folder != folder.root_path()) continue;
    RETURN_IF_FAILED(counted);
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) {
      return Result<>::Failure(WinErrorFromErrno(errno), "look at " + folder.string());
    }
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
      return Result<>::Failure(kErrorAccessDenied, "nothing is at " + root.string() + " yet, and accounts other than " +
                                                       "the owner of " + folder.string() + " may make it there");
    }
    return {};
  }
}

Account AccountOf(const Changer& changer) {
  Account account{changer.uid, changer.gid, {}, {}, {}, {}};
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* user = nullptr;
  if (::getpwuid_r(changer.uid, &entry, buffer.data(), buffer.size(), &user) != 0 || user == nullptr) {
    return account;  // no entry: its ids alone, no groups
  }
  account.gid = user->pw_gid;
  account.name = user->pw_name;
  account.home = user->pw_dir;
  account.shell = user->pw_shell;
  int count = 64;
  account.groups.resize(static_cast<size_t>(count));
  if (::getgrouplist(user->pw_name, user->pw_gid, account.groups.data(), &count) < 0) {
    account.groups.resize(static_cast<size_t>(count));
    ::getgrouplist(user->pw_name, user->pw_gid, account.groups.data(), &count);
  }
  account.groups.resize(static_cast<size_t>(std::max(count, 0)));
  return account;
}

}  // namespace

std::string DescribeAccount(const Account& account) {
  std::string text = "uid " + std::to_string(account.uid);
  if (!account.name.empty()) text += " (" + account.name + ")";
  return text;
}

Result<Account> MachineAccountOf(const fs::path& root) {
  WayChangers changers;
  Result<> counted = changers.Add(root);
  if (Missing(counted)) {
    RETURN_IF_FAILED(CountWhereMade(&changers, root));
  } else {
    RETURN_IF_FAILED(counted);
    for (const char* name : kChoosingFiles) RETURN_IF_FAILED(CountIfThere(&changers, root / name));
    RETURN_IF_FAILED(CountFolderEntries(&changers, root / "certificates"));
  }
  ASSIGN_OR_RETURN(Changer changer, changers.Sole());
  return AccountOf(changer);
}

Result<> CheckRootsOwnMachine() {
  if (::geteuid() != 0) return {};
  const fs::path root = fs::absolute(MachineRootDir()).lexically_normal();
  Result<Account> account = MachineAccountOf(root);
  if (!account.ok()) {
    return Result<>::Failure(kErrorAccessDenied,
                             "whose machine " + root.string() + " is cannot be told: " + account.context());
  }
  if (account->uid != 0) {
    return Result<>::Failure(kErrorAccessDenied,
                             "the machine " + root.string() + " is " + DescribeAccount(*account) + "'s, not root's");
  }
  return {};
}

}  // namespace platform
