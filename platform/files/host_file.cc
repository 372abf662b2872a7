#include "platform/files/host_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "platform/core/machine_folder.h"
#include "platform/core/machine_json.h"
#include "platform/core/win_error.h"

namespace platform {
namespace fs = std::filesystem;
namespace {

// A link where a file is to be written is refused (ELOOP under O_NOFOLLOW), never written through.
Result<> FailWithErrno(int err) {
  return Result<>::Failure(err == ELOOP ? kErrorAccessDenied : WinErrorFromErrno(err));
}

// A read-only file or a folder at `name` in the folder: what Windows refuses to replace or write.
bool RefusesReplacement(const UniqueFd& folder, const std::string& name) {
  struct stat st {};
  if (::fstatat(folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  return S_ISDIR(st.st_mode) || (S_ISREG(st.st_mode) && !(st.st_mode & S_IWUSR));
}

void SyncFolder(const UniqueFd& folder) {
  UniqueFd readable(::openat(folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (readable.valid()) ::fsync(readable.get());
}

// The folder a file is written in, refused when it leads out of the machine (machine_folder.h).
Result<UniqueFd> FolderOf(const fs::path& path, FolderMaking making) {
  return OpenFolderForWriting(path.has_parent_path() ? path.parent_path() : fs::path("."), making);
}

Result<> CopyAcross(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  if (!fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec)) return FailWithErrno(ec.value());
  const UniqueFd copy(::open(to.c_str(), O_RDONLY | O_CLOEXEC));
  if (!copy.valid() || ::fsync(copy.get()) != 0) return FailWithErrno(errno);
  if (::unlink(from.c_str()) != 0) return FailWithErrno(errno);
  return {};
}

// machine.json "faults": {"SetEndOfFile": true}: a disk that fills while the blocks are reserved.
bool ReservationFaultSwitchedOn() {
  const nlohmann::json machine = MachineJson();
  const auto faults = machine.find("faults");
  return faults != machine.end() && faults->is_object() && faults->value("SetEndOfFile", false);
}

// Reserves the blocks of the file's first `length` bytes, as NTFS does for a file's length. False
// (errno set) only when the disk has no room for them; file systems that cannot reserve at all are
// left sparse.
bool ReserveBlocks(int fd, int64_t length) {
  if (ReservationFaultSwitchedOn()) {
    static_cast<void>(::fallocate(fd, 0, 0, length / 2));  // what was free when the disk filled
    errno = ENOSPC;
    return false;
  }
  if (::fallocate(fd, 0, 0, length) == 0) return true;
  return errno != ENOSPC && errno != EDQUOT && errno != EFBIG;
}

}  // namespace

Result<std::unique_ptr<HostFile>> HostFile::Open(const fs::path& path, HostFileMode mode) {
  int flags = O_CLOEXEC;
  switch (mode) {
    case HostFileMode::kRead: flags |= O_RDONLY; break;
    case HostFileMode::kReadWrite: flags |= O_RDWR | O_NOFOLLOW; break;
    case HostFileMode::kCreateReadWrite: flags |= O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW; break;
  }
  // A file to be written is opened in its folder, once that is known to stay within the machine.
  UniqueFd folder;
  if (mode != HostFileMode::kRead) {
    ASSIGN_OR_RETURN(folder, FolderOf(path, FolderMaking::kExisting));
    if (RefusesReplacement(folder, path.filename().string())) return Result<>::Failure(kErrorAccessDenied);
  }
  int fd;
  do {
    fd = folder.valid() ? ::openat(folder.get(), path.filename().c_str(), flags, 0644)
                        : ::open(path.c_str(), flags, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return FailWithErrno(errno);
  UniqueFd file(fd);
  struct stat st {};
  // A folder is never opened as a file.
  if (::fstat(file.get(), &st) != 0 || S_ISDIR(st.st_mode)) return Result<>::Failure(kErrorAccessDenied);
  return std::unique_ptr<HostFile>(new HostFile(std::move(file)));
}

int64_t HostFile::WriteAt(int64_t offset, const void* bytes, int64_t count) {
  return WriteSome(offset, bytes, count).bytes;
}

Result<> HostFile::WriteAllAt(int64_t offset, const void* bytes, int64_t count) {
  const Written written = WriteSome(offset, bytes, count);
  if (written.bytes < count) return FailWithErrno(written.err);
  return {};
}

HostFile::Written HostFile::WriteSome(int64_t offset, const void* bytes, int64_t count) {
  const char* next = static_cast<const char*>(bytes);
  Written written;
  while (written.bytes < count) {
    ssize_t n =
        ::pwrite(fd_.get(), next + written.bytes, static_cast<size_t>(count - written.bytes), offset + written.bytes);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      written.err = n < 0 ? errno : ENOSPC;
      break;
    }
    written.bytes += n;
  }
  return written;
}

int64_t HostFile::ReadAt(int64_t offset, void* bytes, int64_t count) {
  for (;;) {
    ssize_t n = ::pread(fd_.get(), bytes, static_cast<size_t>(count), offset);
    if (n < 0 && errno == EINTR) continue;
    return n;
  }
}

int64_t HostFile::Length() {
  struct stat st {};
  return ::fstat(fd_.get(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

Result<> CreateFixedLengthFile(const fs::path& path, int64_t length) {
  if (length < 0) return Result<>::Failure(kErrorInvalidParameter);
  ASSIGN_OR_RETURN(const UniqueFd folder, FolderOf(path, FolderMaking::kMakeMissing));
  const std::string name = path.filename().string();
  if (RefusesReplacement(folder, name)) return Result<>::Failure(kErrorAccessDenied);
  UniqueFd file(::openat(folder.get(), name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!file.valid()) return FailWithErrno(errno);
  struct stat before {};
  if (::fstat(file.get(), &before) != 0 || ::ftruncate(file.get(), length) != 0) return FailWithErrno(errno);
  if (length > 0 && !ReserveBlocks(file.get(), length)) {
    const int err = errno;
    // The blocks taken before the disk filled go back with the length the file had: a failed
    // reservation must not leave the disk full.
    static_cast<void>(::ftruncate(file.get(), std::min<int64_t>(before.st_size, length)));
    return FailWithErrno(err);
  }
  if (::close(file.release()) != 0) return FailWithErrno(errno);
  return {};
}

Result<> MoveFileReplacing(const fs::path& from, const fs::path& to) {
  ASSIGN_OR_RETURN(const UniqueFd from_folder, FolderOf(from, FolderMaking::kExisting));
  ASSIGN_OR_RETURN(const UniqueFd to_folder, FolderOf(to, FolderMaking::kExisting));
  const std::string from_name = from.filename().string();
  const std::string to_name = to.filename().string();
  struct stat st {};
  if (::fstatat(from_folder.get(), from_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return FailWithErrno(errno);
  if (RefusesReplacement(to_folder, to_name)) return Result<>::Failure(kErrorAccessDenied);
  if (::renameat(from_folder.get(), from_name.c_str(), to_folder.get(), to_name.c_str()) != 0) {
    if (errno != EXDEV) return FailWithErrno(errno);
    // Across file systems the copy goes by name: the folders as the kernel found them.
    std::optional<fs::path> from_real = OpenedFolderPath(from_folder);
    std::optional<fs::path> to_real = OpenedFolderPath(to_folder);
    if (!from_real || !to_real) return Result<>::Failure(kErrorPathNotFound);
    RETURN_IF_FAILED(CopyAcross(*from_real / from_name, *to_real / to_name));
  }
  SyncFolder(to_folder);
  return {};
}

Result<> RenameReplacing(const fs::path& from, const fs::path& to) {
  ASSIGN_OR_RETURN(const UniqueFd from_folder, FolderOf(from, FolderMaking::kExisting));
  ASSIGN_OR_RETURN(const UniqueFd to_folder, FolderOf(to, FolderMaking::kExisting));
  const std::string from_name = from.filename().string();
  const std::string to_name = to.filename().string();
  if (RefusesReplacement(to_folder, to_name)) return Result<>::Failure(kErrorAccessDenied);
  if (::renameat(from_folder.get(), from_name.c_str(), to_folder.get(), to_name.c_str()) != 0) {
    return FailWithErrno(errno);
  }
  return {};
}

bool CanReadAndWrite(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode) || !(st.st_mode & S_IWUSR)) return false;
  return ::access(path.c_str(), R_OK | W_OK) == 0;
}

uint32_t DeleteHostFile(const fs::path& path) {
  Result<UniqueFd> folder = FolderOf(path, FolderMaking::kExisting);
  if (!folder.ok()) return folder.error();
  const std::string name = path.filename().string();
  struct stat st {};
  if (::fstatat(folder->get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return WinErrorFromErrno(errno);
  if (S_ISDIR(st.st_mode)) return kErrorAccessDenied;
  if (::unlinkat(folder->get(), name.c_str(), 0) != 0) return WinErrorFromErrno(errno);
  return kErrorSuccess;
}

}  // namespace platform
