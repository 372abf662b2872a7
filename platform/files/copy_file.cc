/*
 * Copies a file between Windows paths of the machine: the source is opened by its host path and
 * must be a regular file, the target is created through a folder descriptor from
 * OpenFolderForWriting, and CopyBytes streams the content. Failures come back as Windows error
 * codes through Result.
 */
#include "platform/files/copy_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>

#include "platform/core/host_path.h"
#include "platform/core/machine_folder.h"
#include "platform/core/unique_fd.h"
#include "platform/core/win_error.h"

namespace platform {
namespace fs = std::filesystem;
namespace {

// Copies in 64 KiB chunks until read returns 0; each chunk is written in a loop because write may
// take fewer bytes than asked.
bool CopyBytes(int from, int to) {
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(from, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    for (ssize_t done = 0; done < n;) {
      ssize_t written = ::write(to, buffer + done, static_cast<size_t>(n - done));
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) {
        if (written == 0) errno = ENOSPC;
        return false;
      }
      done += written;
    }
  }
}

}  // namespace

Result<> CopyFile(WStringView from, WStringView to, bool fail_if_exists) {
  auto fail = [](uint32_t code) { return Result<>::Failure(code); };
  std::optional<fs::path> source = ToHostPath(from);
  std::optional<fs::path> target = ToHostPath(to);
  if (!source || !target || !target->has_filename()) return fail(kErrorPathNotFound);
  UniqueFd in(::open(source->c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.valid()) return fail(errno == ENOENT ? MissingEntryError(*source) : WinErrorFromErrno(errno));
  struct stat source_stat {};
  if (::fstat(in.get(), &source_stat) != 0) return fail(WinErrorFromErrno(errno));
  if (S_ISDIR(source_stat.st_mode)) return fail(kErrorDirectory);
  if (!S_ISREG(source_stat.st_mode)) return fail(kErrorAccessDenied);
  // The copy is made in the target's folder once that is known to stay within the machine, and a
  // link at the target is refused, never written through.
  ASSIGN_OR_RETURN(const UniqueFd folder, OpenFolderForWriting(target->parent_path(), FolderMaking::kExisting));
  const std::string name = target->filename().string();
  struct stat target_stat {};
  // This check lets a folder target fail with 267 rather than whatever openat would give, and
  // reports 80 early; O_EXCL below still catches a file made after it.
  if (::fstatat(folder.get(), name.c_str(), &target_stat, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISDIR(target_stat.st_mode)) return fail(kErrorDirectory);
    if (fail_if_exists) return fail(kErrorFileExists);
  }
  const int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (fail_if_exists ? O_EXCL : O_TRUNC);
  // A new target takes the source's permission bits, narrowed by the umask; an existing target
  // truncated in place keeps its own.
  UniqueFd out(::openat(folder.get(), name.c_str(), flags, source_stat.st_mode & 0777));
  if (!out.valid()) {
    if (errno == EEXIST) return fail(kErrorFileExists);
    // ELOOP here means O_NOFOLLOW met a link at the target name, which is refused as access
    // denied.
    return fail(errno == ELOOP ? kErrorAccessDenied : WinErrorFromErrno(errno));
  }
  if (!CopyBytes(in.get(), out.get())) return fail(WinErrorFromErrno(errno));
  return {};
}

}  // namespace platform
