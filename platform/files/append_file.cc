#include "platform/files/append_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/host_path.h"
#include "platform/core/machine_root.h"
#include "platform/core/unique_fd.h"
#include "platform/core/win_path.h"

namespace platform {
namespace fs = std::filesystem;
namespace {

// A folder opened for reaching the entries inside it (O_PATH), closed with its scope.
using Folder = UniqueFd;

bool Within(const fs::path& path, const fs::path& boundary) {
  fs::path rel = path.lexically_relative(boundary);
  return !rel.empty() && *rel.begin() != "..";
}

// Where the folder that was opened really is, links followed: the kernel's own name for it.
bool OpenedWithin(const Folder& folder, const fs::path& boundary) {
  char real[PATH_MAX + 1];
  const std::string link = "/proc/self/fd/" + std::to_string(folder.get());
  const ssize_t size = ::readlink(link.c_str(), real, sizeof real);
  return size > 0 && static_cast<size_t>(size) < sizeof real && Within(fs::path(std::string(real, size)), boundary);
}

Folder OpenFolderAt(int parent, const char* name) {
  return Folder(::openat(parent, name, O_PATH | O_DIRECTORY | O_CLOEXEC));
}

// Opens `start` and goes down through `parts`. Opening changes nothing, so a folder is checked to
// be within `boundary` only before something is made or removed in it, and the last one before it
// is handed out. With `make`, missing folders are made and a non-folder at the last part's place is
// replaced.
Folder OpenFolderWithin(const fs::path& start, const std::vector<std::string>& parts, const fs::path& boundary,
                        bool make) {
  Folder folder = OpenFolderAt(AT_FDCWD, start.c_str());
  if (!folder.valid()) return Folder();
  bool checked = false;
  for (size_t i = 0; i < parts.size(); ++i) {
    const char* part = parts[i].c_str();
    Folder next = OpenFolderAt(folder.get(), part);
    if (!next.valid() && make) {
      if (!checked && !OpenedWithin(folder, boundary)) return Folder();
      checked = true;
      const bool last = i + 1 == parts.size();
      if (last && errno != ENOENT) ::unlinkat(folder.get(), part, 0);  // a file or a link to one
      if (::mkdirat(folder.get(), part, 0777) != 0 && errno == EEXIST && last) {
        ::unlinkat(folder.get(), part, 0);  // a link that leads nowhere
        ::mkdirat(folder.get(), part, 0777);
      }
      next = OpenFolderAt(folder.get(), part);
    }
    if (!next.valid()) return Folder();
    folder = std::move(next);
    checked = false;
  }
  if (!checked && !OpenedWithin(folder, boundary)) return Folder();
  return folder;
}

// A plain file in the folder, never a link, never a device or pipe that could block the writer.
AppendingFile OpenFileIn(const Folder& folder, const std::string& name, bool truncate) {
  if (!folder.valid()) return AppendingFile();
  int flags = O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (truncate ? O_TRUNC : 0);
  int fd = ::openat(folder.get(), name.c_str(), flags, 0666);
  if (fd < 0) return AppendingFile();
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return AppendingFile();
  }
  return AppendingFile(fd);
}

// The folder with its links resolved, as the kernel names what is opened through it.
fs::path RealFolder(const fs::path& folder) {
  std::error_code ec;
  fs::path real = fs::weakly_canonical(folder, ec);
  return ec ? folder : real;
}

std::vector<std::string> PartsOf(const fs::path& relative) {
  std::vector<std::string> parts;
  for (const fs::path& part : relative) {
    if (!part.empty() && part != ".") parts.push_back(part.string());
  }
  return parts;
}

}  // namespace

AppendingFile::~AppendingFile() { Close(); }

AppendingFile::AppendingFile(AppendingFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

AppendingFile& AppendingFile::operator=(AppendingFile&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

bool AppendingFile::Append(std::string_view bytes) {
  if (fd_ < 0) return false;
  ssize_t written;
  do {
    written = ::write(fd_, bytes.data(), bytes.size());
  } while (written < 0 && errno == EINTR);
  return written == static_cast<ssize_t>(bytes.size());
}

void AppendingFile::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

AppendingFile OpenAppendingFile(WStringView folder, std::string_view name, bool truncate) {
  const WString root_name = winpath::RootName(folder);
  if (root_name.size() != 2) return AppendingFile();
  const std::shared_ptr<const nlohmann::json> machine = MachineDescription();
  std::optional<fs::path> drive = DriveHostFolder(root_name[0], *machine);
  std::optional<fs::path> host = ToHostPath(folder, *machine);
  if (!drive || !host) return AppendingFile();
  std::error_code ec;
  const fs::path drive_folder = fs::absolute(*drive, ec).lexically_normal();
  const fs::path relative = fs::absolute(*host, ec).lexically_normal().lexically_relative(drive_folder);
  if (relative.empty() || *relative.begin() == "..") return AppendingFile();
  // A drive inside the root may lead anywhere in the root; one mapped elsewhere stays in its folder.
  const fs::path root = fs::absolute(MachineRootDir(), ec).lexically_normal();
  const fs::path boundary = RealFolder(Within(drive_folder, root) ? root : drive_folder);
  Folder opened = OpenFolderWithin(drive_folder, PartsOf(relative), boundary, /*make=*/true);
  return OpenFileIn(opened, std::string(name), truncate);
}

bool AppendToRootFile(const fs::path& relative, std::string_view bytes) {
  if (relative.empty() || relative.is_absolute() || !relative.has_filename()) return false;
  std::error_code ec;
  const fs::path boundary = RealFolder(fs::absolute(MachineRootDir(), ec).lexically_normal());
  Folder folder = OpenFolderWithin(boundary, PartsOf(relative.parent_path()), boundary, /*make=*/false);
  return OpenFileIn(folder, relative.filename().string(), /*truncate=*/false).Append(bytes);
}

bool AppendToHostFile(const fs::path& host_path, std::string_view bytes) {
  if (!host_path.has_filename()) return false;
  const fs::path parent = host_path.has_parent_path() ? host_path.parent_path() : fs::path(".");
  return OpenFileIn(OpenFolderAt(AT_FDCWD, parent.c_str()), host_path.filename().string(), /*truncate=*/false)
      .Append(bytes);
}

}  // namespace platform
