#include "platform/core/file_write.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <string>

#include "platform/core/host_path.h"
#include "platform/core/machine_folder.h"
#include "platform/core/win_error.h"

namespace platform {
namespace {

constexpr int kNameAttempts = 8;

uint32_t MappedErrno(int err) {
  if (err == EISDIR) return kErrorAccessDenied;
  if (err == ENOENT) return kErrorPathNotFound;
  return WinErrorFromErrno(err);
}

// "<name>.tmp" and 16 random hex digits: another account cannot guess it ahead of the write.
std::string TemporaryName(const std::string& name) {
  uint64_t random = 0;
  if (::getrandom(&random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
    random ^= static_cast<uint64_t>(::getpid()) << 32 ^ reinterpret_cast<uintptr_t>(&random);
  }
  char suffix[24];
  std::snprintf(suffix, sizeof suffix, ".tmp%016" PRIx64, random);
  return name + suffix;
}

bool WriteAll(int fd, std::string_view bytes) {
  size_t written = 0;
  while (written < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = ENOSPC;
      return false;
    }
    written += static_cast<size_t>(n);
  }
  return true;
}

// The rename is only lasting once the folder's entry is on disk.
void SyncFolder(const UniqueFd& folder) {
  UniqueFd readable(::openat(folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (readable.valid()) ::fsync(readable.get());
}

uint32_t WriteInFolder(const UniqueFd& folder, const std::string& name, std::string_view bytes,
                       std::optional<std::filesystem::perms> perms) {
  std::string temporary;
  int fd = -1;
  for (int attempt = 0; attempt < kNameAttempts && fd < 0; ++attempt) {
    temporary = TemporaryName(name);
    fd = ::openat(folder.get(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0 && errno != EEXIST) return MappedErrno(errno);
  }
  if (fd < 0) return MappedErrno(EEXIST);
  bool ok = WriteAll(fd, bytes) &&
            (!perms || ::fchmod(fd, static_cast<mode_t>(*perms) & 07777) == 0) && ::fdatasync(fd) == 0;
  int err = errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (ok && ::renameat(folder.get(), temporary.c_str(), folder.get(), name.c_str()) != 0) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    ::unlinkat(folder.get(), temporary.c_str(), 0);
    return MappedErrno(err);
  }
  SyncFolder(folder);
  return kErrorSuccess;
}

}  // namespace

uint32_t WriteHostFile(const std::filesystem::path& host_path, std::string_view bytes,
                       std::optional<std::filesystem::perms> perms) {
  if (!host_path.has_filename()) return kErrorAccessDenied;
  const std::filesystem::path parent = host_path.has_parent_path() ? host_path.parent_path() : ".";
  Result<UniqueFd> folder = OpenFolderForWriting(parent, FolderMaking::kExisting);
  if (!folder.ok()) return folder.error();
  return WriteInFolder(folder.value(), host_path.filename().string(), bytes, perms);
}

uint32_t WriteWholeFile(WStringView path, std::string_view bytes) {
  std::optional<std::filesystem::path> host = ToHostPath(path);
  if (!host || !host->has_filename()) return kErrorPathNotFound;
  Result<UniqueFd> folder = OpenFolderForWriting(host->parent_path(), FolderMaking::kExisting);
  if (!folder.ok()) return folder.error();
  const std::string name = host->filename().string();
  struct stat st {};
  if (::fstatat(folder.value().get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    // A folder cannot be opened as a file, and a read-only file refuses to be replaced.
    if (S_ISDIR(st.st_mode) || (S_ISREG(st.st_mode) && !(st.st_mode & S_IWUSR))) return kErrorAccessDenied;
  }
  return WriteInFolder(folder.value(), name, bytes, std::nullopt);
}

}  // namespace platform
