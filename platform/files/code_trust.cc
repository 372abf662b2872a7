#include "platform/files/code_trust.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/core/host_path.h"
#include "platform/core/machine_root.h"
#include "platform/core/process_env.h"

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
  int fd = ::open(real.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool trusted = IsTrustedCodeDescriptor(fd, real.parent_path());
  ::close(fd);
  return trusted;
}

bool IsTrustedCodeFile(WStringView windows_path) {
  std::optional<fs::path> host = ToHostPath(windows_path);
  return host && IsTrustedHostCodeFile(*host);
}

}  // namespace platform
