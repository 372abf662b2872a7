/*
 * Writes the new contents into a temporary file beside the target, then on commit syncs, closes
 * and renames it over the target and syncs the folder. Create and CreateIn both reach MakeIn with
 * a folder descriptor the object owns, and every later name is resolved against it with the *at
 * calls. The object holds the temporary's descriptor until Commit takes it. After that, fd_ is -1,
 * so Write and Commit refuse and the destructor removes nothing.
 */
#include "platform/core/replacing_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "platform/core/machine_folder.h"
#include "platform/core/win_error.h"

namespace platform {
namespace {

constexpr int kNameAttempts = 8;

// Windows errors come from WinErrorFromErrno, except that a folder in the way reads as access
// denied and a missing entry reads as path not found, as the header documents.
Result<> ErrnoFailure(int err, const std::string& what) {
  uint32_t error = WinErrorFromErrno(err);
  if (err == EISDIR) error = kErrorAccessDenied;
  if (err == ENOENT) error = kErrorPathNotFound;
  return Result<>::Failure(error, what + ": " + std::strerror(err));
}

// "<name>.tmp" and 16 random hex digits: another account cannot guess it ahead of the write.
std::string TemporaryName(const std::string& name) {
  uint64_t random = 0;
  // If getrandom does not fill all eight bytes, the pid and a stack address are mixed in; O_EXCL
  // below still catches a clash.
  if (::getrandom(&random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
    random ^= static_cast<uint64_t>(::getpid()) << 32 ^ reinterpret_cast<uintptr_t>(&random);
  }
  char suffix[24];
  // Padded to sixteen digits: 0x2a gives ".tmp000000000000002a", which is 21 bytes with its
  // terminator.
  std::snprintf(suffix, sizeof suffix, ".tmp%016" PRIx64, random);
  return name + suffix;
}

// The rename is only lasting once the folder's entry is on disk.
void SyncFolder(const UniqueFd& folder) {
  // A read-only descriptor of the same folder is opened for fsync; if that fails, the sync is
  // skipped silently.
  UniqueFd readable(::openat(folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (readable.valid()) ::fsync(readable.get());
}

}  // namespace

Result<std::unique_ptr<ReplacingFile>> ReplacingFile::Create(const std::filesystem::path& target,
                                                             std::optional<std::filesystem::perms> perms) {
  if (!target.has_filename()) return Result<>::Failure(kErrorAccessDenied, "no file name: " + target.string());
  // A bare name is resolved in the current folder, which must already exist.
  Result<UniqueFd> folder =
      OpenFolderForWriting(target.has_parent_path() ? target.parent_path() : ".", FolderMaking::kExisting);
  RETURN_IF_FAILED(folder);
  return MakeIn(target, std::move(*folder), perms);
}

Result<std::unique_ptr<ReplacingFile>> ReplacingFile::CreateIn(const UniqueFd& folder, const std::string& name,
                                                               std::optional<std::filesystem::perms> perms) {
  // Only a single entry name is accepted: dot names and names with a slash would leave the
  // caller's folder.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
    return Result<>::Failure(kErrorInvalidName, "no file name: " + name);
  }
  // The caller keeps its descriptor; the close-on-exec duplicate belongs to the new object.
  UniqueFd copy(::fcntl(folder.get(), F_DUPFD_CLOEXEC, 0));
  if (!copy.valid()) return ErrnoFailure(errno, "open the folder of " + name);
  return MakeIn(name, std::move(copy), perms);
}

Result<std::unique_ptr<ReplacingFile>> ReplacingFile::MakeIn(const std::filesystem::path& target, UniqueFd folder,
                                                             std::optional<std::filesystem::perms> perms) {
  std::string temporary;
  int fd = -1;
  // Up to eight names are tried: only EEXIST moves on to the next name, and any other failure ends
  // creation at once.
  for (int attempt = 0; attempt < kNameAttempts && fd < 0; ++attempt) {
    temporary = TemporaryName(target.filename().string());
    fd = ::openat(folder.get(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0 && errno != EEXIST) return ErrnoFailure(errno, "create " + temporary);
  }
  if (fd < 0) return ErrnoFailure(EEXIST, "create " + temporary);
  // The object is built before the chmod, so a failing fchmod leaves its destructor to close and
  // remove the temporary.
  std::unique_ptr<ReplacingFile> file(new ReplacingFile(target, std::move(folder), temporary, fd));
  if (perms && ::fchmod(fd, static_cast<mode_t>(*perms) & 07777) != 0) return ErrnoFailure(errno, "chmod " + temporary);
  return file;
}

ReplacingFile::~ReplacingFile() {
  if (fd_ < 0) return;
  ::close(fd_);
  ::unlinkat(folder_.get(), temporary_.c_str(), 0);
}

Result<> ReplacingFile::Write(std::string_view bytes) {
  if (fd_ < 0) return Result<>::Failure(kErrorInvalidHandle, "write after commit");
  size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd_, bytes.data() + written, bytes.size() - written);
    // Interrupted writes retry; a zero-byte write is reported as a full disk rather than looping.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return ErrnoFailure(n == 0 ? ENOSPC : errno, "write " + temporary_);
    written += static_cast<size_t>(n);
  }
  return {};
}

Result<> ReplacingFile::Commit() {
  if (fd_ < 0) return Result<>::Failure(kErrorInvalidHandle, "commit twice");
  // fd_ turns -1 before anything can fail, so the object is spent whatever happens and the
  // destructor never closes fd again.
  const int fd = std::exchange(fd_, -1);
  Result<> result;
  if (::fdatasync(fd) != 0) result = ErrnoFailure(errno, "sync " + temporary_);
  // A close error counts only if the sync succeeded, so the first cause is kept.
  if (::close(fd) != 0 && result.ok()) result = ErrnoFailure(errno, "close " + temporary_);
  const std::string name = target_.filename().string();
  // The rename replaces a link at the target rather than following it; a folder there fails with
  // EISDIR.
  if (result.ok() && ::renameat(folder_.get(), temporary_.c_str(), folder_.get(), name.c_str()) != 0) {
    result = ErrnoFailure(errno, "rename to " + target_.string());
  }
  // The temporary is removed here because the destructor no longer will.
  if (!result.ok()) {
    ::unlinkat(folder_.get(), temporary_.c_str(), 0);
    return result;
  }
  // The folder sync runs only after a successful rename, and a failure in it does not change the
  // result.
  SyncFolder(folder_);
  return result;
}

}  // namespace platform
