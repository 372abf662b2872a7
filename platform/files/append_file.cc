/*
 * Opens files for appending relative to a folder descriptor from OpenFolderForWriting, never by a
 * full path string. Each entry point splits its path into folder and name; OpenFileIn opens the
 * name without following a link and keeps it only when it is a regular file, and Append issues one
 * write.
 */
#include "platform/files/append_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <utility>

#include "platform/core/host_path.h"
#include "platform/core/machine_folder.h"
#include "platform/core/machine_root.h"
#include "platform/core/win_path.h"

namespace platform {
namespace fs = std::filesystem;
namespace {

// A plain file in the folder, never a link, never a device or pipe that could block the writer.
AppendingFile OpenFileIn(const Result<UniqueFd>& folder, const std::string& name, bool truncate) {
  if (!folder.ok()) return AppendingFile();
  // O_NONBLOCK keeps the open from waiting on a FIFO with no reader, and O_NOFOLLOW makes a link
  // at the name fail instead of being followed.
  int flags = O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (truncate ? O_TRUNC : 0);
  UniqueFd fd(::openat(folder.value().get(), name.c_str(), flags, 0666));
  if (!fd.valid()) return AppendingFile();
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return AppendingFile();
  return AppendingFile(std::move(fd));
}

}  // namespace

bool AppendingFile::Append(std::string_view bytes) {
  if (!fd_.valid()) return false;
  ssize_t written;
  do {
    written = ::write(fd_.get(), bytes.data(), bytes.size());
  } while (written < 0 && errno == EINTR);
  // A short write counts as failure and is not continued, so one appended line is never split
  // across two writes.
  return written == static_cast<ssize_t>(bytes.size());
}

void AppendingFile::Close() { fd_ = UniqueFd(); }

AppendingFile OpenAppendingFile(WStringView folder, std::string_view name, bool truncate) {
  // Only drive paths pass: a two-character root name is a drive such as "C:", while a UNC root is
  // longer and an unrooted path has none.
  if (winpath::RootName(folder).size() != 2) return AppendingFile();
  std::optional<fs::path> host = ToHostPath(folder);
  if (!host) return AppendingFile();
  return OpenFileIn(OpenFolderForWriting(*host, FolderMaking::kReplaceNonFolder), std::string(name), truncate);
}

bool AppendToRootFile(const fs::path& relative, std::string_view bytes) {
  // Refusing absolute paths and any ".." part keeps the joined path under MachineRootDir.
  if (relative.empty() || relative.is_absolute() || !relative.has_filename()) return false;
  for (const fs::path& part : relative) {
    if (part == "..") return false;
  }
  const fs::path path = MachineRootDir() / relative;
  return OpenFileIn(OpenFolderForWriting(path.parent_path(), FolderMaking::kExisting), path.filename().string(),
                    /*truncate=*/false)
      .Append(bytes);
}

bool AppendToHostFile(const fs::path& host_path, std::string_view bytes) {
  if (!host_path.has_filename()) return false;
  const fs::path parent = host_path.has_parent_path() ? host_path.parent_path() : fs::path(".");
  return OpenFileIn(OpenFolderForWriting(parent, FolderMaking::kExisting), host_path.filename().string(),
                    /*truncate=*/false)
      .Append(bytes);
}

}  // namespace platform
