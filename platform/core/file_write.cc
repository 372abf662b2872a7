/*
 * WriteHostFile writes through ReplacingFile: create, one Write, then Commit only when the write
 * succeeded. It returns 0 or the first error. WriteWholeFile turns the Windows path into a host
 * path first.
 */
#include "platform/core/file_write.h"

#include <sys/stat.h>

#include "platform/core/host_path.h"
#include "platform/core/replacing_file.h"
#include "platform/core/win_error.h"

namespace platform {

uint32_t WriteHostFile(const std::filesystem::path& host_path, std::string_view bytes,
                       std::optional<std::filesystem::perms> perms) {
  Result<std::unique_ptr<ReplacingFile>> file = ReplacingFile::Create(host_path, perms);
  if (!file.ok()) return file.error();
  Result<> written = (*file)->Write(bytes);
  if (written.ok()) written = (*file)->Commit();
  return written.error();
}

uint32_t WriteWholeFile(WStringView path, std::string_view bytes) {
  std::optional<std::filesystem::path> host = ToHostPath(path);
  if (!host) return kErrorPathNotFound;
  struct stat st {};
  // lstat does not follow a link, so a link at the path passes these checks and is replaced. A
  // regular file without the owner's write bit is refused before any temporary file is made.
  if (::lstat(host->c_str(), &st) == 0) {
    // A folder cannot be opened as a file, and a read-only file refuses to be replaced.
    if (S_ISDIR(st.st_mode) || (S_ISREG(st.st_mode) && !(st.st_mode & S_IWUSR))) return kErrorAccessDenied;
  }
  return WriteHostFile(*host, bytes);
}

}  // namespace platform
