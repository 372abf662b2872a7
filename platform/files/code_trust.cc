#include "platform/files/code_trust.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/core/host_path.h"
#include "platform/core/machine_root.h"
#include "platform/core/process_env.h"
#include "platform/core/win_error.h"

namespace platform {
namespace fs = std::filesystem;
namespace {

bool TrustedOwner(uid_t owner) {
  if (owner == 0) return true;
  if (IsElevated()) return false;
  struct stat root {};
  return ::stat(MachineRootDir().c_str(), &root) == 0 && owner == root.st_uid;
}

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

bool IsTrustedCodeDescriptor(int fd, const fs::path& folder) {
  struct stat file {};
  struct stat dir {};
  if (::fstat(fd, &file) != 0 || !S_ISREG(file.st_mode)) return false;
  if (::stat(folder.c_str(), &dir) != 0 || !S_ISDIR(dir.st_mode)) return false;
  return Trusted(file) && Trusted(dir);
}

bool IsTrustedHostCodeFile(const fs::path& host_path) {
  std::error_code ec;
  fs::path real = fs::canonical(host_path, ec);
  if (ec) return false;
  const UniqueFd fd(::open(real.c_str(), O_RDONLY | O_CLOEXEC));
  return fd.valid() && IsTrustedCodeDescriptor(fd.get(), real.parent_path());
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
