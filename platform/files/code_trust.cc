#include "platform/files/code_trust.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/core/host_path.h"
#include "platform/core/win_error.h"
#include "platform/core/way_changers.h"

namespace platform {
namespace fs = std::filesystem;
namespace {

// Root's, and this process's own account's: code of that account's gives it nothing it has not.
// With root's rights, root's alone.
bool TrustedOwner(uid_t owner) { return owner == 0 || owner == ::geteuid(); }

bool Trusted(const struct stat& st) { return TrustedOwner(st.st_uid) && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0; }

// A folder that others may write to still keeps a trusted owner's entries when its sticky bit is set.
bool TrustedFolder(const struct stat& st) {
  return S_ISDIR(st.st_mode) && TrustedOwner(st.st_uid) &&
         ((st.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (st.st_mode & S_ISVTX) != 0);
}

Result<> OpenFailure(const fs::path& path) {
  const int err = errno;
  return Result<>::Failure(WinErrorFromErrno(err), "open " + path.string());
}

}  // namespace

bool IsTrustedHostCodeFile(const fs::path& host_path) {
  if (!OpenTrustedHostCodeFile(host_path).ok()) return false;
  // The file is used later by this path: the links on the way must lie where no account this
  // process does not trust can change them either.
  WayChangers changers;
  if (!changers.Add(host_path).ok()) return false;
  Result<uid_t> changer = changers.Sole();
  return changer.ok() && TrustedOwner(*changer);
}

bool IsTrustedCodeFile(WStringView windows_path) {
  std::optional<fs::path> host = ToHostPath(windows_path);
  return host && IsTrustedHostCodeFile(*host);
}

Result<TrustedCodeFile> OpenTrustedHostCodeFile(const fs::path& host_path) {
  std::error_code ec;
  const fs::path real = host_path.is_absolute() ? fs::canonical(host_path, ec) : fs::path();
  if (real.empty()) return Result<>::Failure(kErrorFileNotFound, "no file at " + host_path.string());
  const std::string refused = real.string() + " could be changed by another account";
  UniqueFd at(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  for (auto step = std::next(real.begin()); step != real.end(); ++step) {
    struct stat folder {};
    if (!at.valid() || ::fstat(at.get(), &folder) != 0) return OpenFailure(real);
    if (!TrustedFolder(folder)) return Result<>::Failure(kErrorAccessDenied, refused);
    // A step that has become a link since the links were followed opens as the link, and is refused.
    at = UniqueFd(::openat(at.get(), step->c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  }
  struct stat file {};
  if (!at.valid() || ::fstat(at.get(), &file) != 0) return OpenFailure(real);
  if (!S_ISREG(file.st_mode) || !Trusted(file)) return Result<>::Failure(kErrorAccessDenied, refused);
  return TrustedCodeFile{real, std::move(at)};
}

}  // namespace platform
