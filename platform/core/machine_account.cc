/*
 * Decides which account a machine root belongs to and looks up accounts in the host's user
 * database. DecideMachineAccount passes the root, the files that choose what runs and the
 * certificates folder to a WayChangers, then asks it for the sole account. It adds the certificate
 * entries only when that account is root or the caller's own. CheckRootsOwnMachine refuses a root
 * process a machine decided to be another account's.
 */
#include "platform/core/machine_account.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>

#include "platform/core/machine_root.h"
#include "platform/core/way_changers.h"
#include "platform/core/win_error.h"

namespace platform {
namespace fs = std::filesystem;
namespace {

// What in the machine root chooses the programs that run: the drive table, the tools and services
// named in the settings, the registered install folders (with the journals that hold the registry's
// latest changes), and whose servers' packages are taken.
constexpr const char* kChoosingFiles[] = {"machine.json",    "settings.json",   "registry.db",
                                          "registry.db-wal", "registry.db-shm", "registry.db-journal"};

// Called straight after the call that failed: errno is taken before anything else can change it.
Result<> Failed(const char* what, const fs::path& where) {
  const int err = errno;
  return Result<>::Failure(WinErrorFromErrno(err),
                           std::string(what) + " " + where.string() + ": " + std::strerror(err));
}

// Each entry of the certificates folder counts as what it leads to.
Result<> CountCertificates(WayChangers* changers, const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  // A missing folder (ENOENT) or a non-folder in its place (ENOTDIR) means no certificates; any
  // other open failure is an error.
  if (fd < 0 && (errno == ENOENT || errno == ENOTDIR)) return {};  // no folder: no certificates
  if (fd < 0) return Failed("list", folder);
  const std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(fd), &::closedir);
  if (!dir) {
    // The error is taken before close can change errno, and the descriptor is closed by hand
    // because no DIR took it over.
    Result<> failed = Failed("list", folder);
    ::close(fd);
    return failed;
  }
  for (;;) {
    // errno is cleared before each readdir so that a null result can tell the end of the folder
    // (errno still 0) apart from a read error.
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) return errno == 0 ? Result<>() : Failed("list", folder);
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    RETURN_IF_FAILED(changers->Add(folder / name));
  }
}

// The account's entry in the user database, groups aside; nothing where it has none, or where
// the database cannot be read (`*err`).
std::optional<Account> EntryOf(uid_t uid, int* err) {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* user = nullptr;
  *err = ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &user);
  // getpwuid_r reports failure through its return value; a zero return with a null `user` means
  // the uid has no entry. Groups are left empty for LookUpAccount to fill.
  if (*err != 0 || user == nullptr) return std::nullopt;
  return Account{uid, user->pw_gid, {}, user->pw_name, user->pw_dir, user->pw_shell};
}

}  // namespace

Result<MachineDecision> DecideMachineAccount(const fs::path& named) {
  std::error_code ec;
  const fs::path absolute = fs::absolute(named, ec);
  if (ec) return Result<>::Failure(WinErrorFromErrno(ec.value()), "look at " + named.string() + ": " + ec.message());
  WayChangers changers;
  MachineDecision decision;
  ASSIGN_OR_RETURN(decision.root, changers.Add(absolute));
  struct stat st {};
  // lstat looks at a link at the root itself rather than following it. A root that does not exist
  // yet is decided from what was added for its path alone, and counts as whole.
  if (::lstat(decision.root.c_str(), &st) != 0) {
    if (errno != ENOENT) return Failed("look at", decision.root);
    ASSIGN_OR_RETURN(decision.account, changers.Sole());
    decision.whole = true;
    return decision;
  }
  if (OthersMayAddTo(st)) {
    return Result<>::Failure(kErrorAccessDenied,
                             decision.root.string() + " lets accounts other than its owner add entries to it");
  }
  for (const char* name : kChoosingFiles) RETURN_IF_FAILED(changers.Add(decision.root / name));
  ASSIGN_OR_RETURN(const fs::path certificates, changers.Add(decision.root / "certificates"));
  ASSIGN_OR_RETURN(decision.account, changers.Sole());
  // Only a root owned by root or by this process's effective account is whole; any other owner is
  // returned at once, without counting the certificates.
  decision.whole = decision.account == 0 || decision.account == ::geteuid();
  if (!decision.whole) return decision;
  RETURN_IF_FAILED(CountCertificates(&changers, certificates));
  // Sole is asked again so that the answer covers the certificate entries added since.
  ASSIGN_OR_RETURN(decision.account, changers.Sole());
  return decision;
}

Result<Account> LookUpAccount(uid_t uid) {
  int err = 0;
  std::optional<Account> account = EntryOf(uid, &err);
  if (!account) {
    return Result<>::Failure(kErrorAccessDenied, "uid " + std::to_string(uid) + " has no entry in the user database" +
                                                     (err != 0 ? std::string(" that can be read") : std::string()));
  }
  int count = 64;
  account->groups.resize(static_cast<size_t>(count));
  // getgrouplist returns -1 when 64 slots are too few and sets count to the number needed, for
  // example 70; the list is grown to that size and read once more.
  if (::getgrouplist(account->name.c_str(), account->gid, account->groups.data(), &count) < 0) {
    account->groups.resize(static_cast<size_t>(count));
    if (::getgrouplist(account->name.c_str(), account->gid, account->groups.data(), &count) < 0) {
      return Result<>::Failure(kErrorAccessDenied, "the groups of " + DescribeAccount(uid) + " cannot be read");
    }
  }
  account->groups.resize(static_cast<size_t>(std::max(count, 0)));
  return std::move(*account);
}

std::string DescribeAccount(uid_t uid) {
  std::string text = "uid " + std::to_string(uid);
  int err = 0;
  if (const std::optional<Account> account = EntryOf(uid, &err)) text += " (" + account->name + ")";
  return text;
}

Result<> CheckRootsOwnMachine() {
  // A process not running as root has nothing to check and succeeds.
  if (::geteuid() != 0) return {};
  const fs::path named = MachineRootDir();
  Result<MachineDecision> decision = DecideMachineAccount(named);
  if (!decision.ok()) {
    return Result<>::Failure(kErrorAccessDenied,
                             "whose machine " + named.string() + " is cannot be told: " + decision.context());
  }
  if (decision->account != 0) {
    return Result<>::Failure(kErrorAccessDenied, "the machine " + decision->root.string() + " is " +
                                                     DescribeAccount(decision->account) + "'s, not root's");
  }
  return {};
}

}  // namespace platform
