#include "platform/files/no_link_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>

#include "platform/core/host_path.h"
#include "platform/core/machine_root.h"
#include "platform/core/win_path.h"
#include "platform/core/write_all.h"

namespace platform {
namespace fs = std::filesystem;
namespace {

constexpr size_t kCopyBlock = 256 * 1024;
// A tree deeper than this is not removed whole: no folder the system makes is nearly as deep.
constexpr int kMaxRemoveDepth = 64;

// Opening through a link fails with ELOOP under O_NOFOLLOW: that is a refusal, not a missing entry.
uint32_t ErrorOf(int err) {
  if (err == ELOOP) return kErrorAccessDenied;
  if (err == ENOTDIR) return kErrorDirectory;
  return WinErrorFromErrno(err);
}

Result<> Failure(int err, std::string what) {
  const uint32_t code = ErrorOf(err);
  return Result<>::Failure(code == kErrorSuccess ? kErrorInvalidFunction : code, std::move(what));
}

// A folder below `parent`, never through a link: a link at the name fails with ELOOP (the kernel
// answers ENOTDIR for it when a folder is asked for, as for a file).
int OpenFolderAt(int parent, const char* name) {
  int fd;
  do {
    fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0 && errno == ENOTDIR) {
    struct stat st {};
    if (::fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) errno = ELOOP;
    else errno = ENOTDIR;
  }
  return fd;
}

EntryKind KindOfMode(mode_t mode) {
  if (S_ISREG(mode)) return EntryKind::kFile;
  if (S_ISDIR(mode)) return EntryKind::kFolder;
  return EntryKind::kOther;
}

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// A listing stream of its own: reading a listing moves the position of the descriptor it reads.
DIR* OpenListing(int folder) {
  UniqueFd fd(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return nullptr;
  DIR* dir = ::fdopendir(fd.get());
  if (dir == nullptr) {
    const int err = errno;
    fd = UniqueFd();
    errno = err;  // the caller's to read
    return nullptr;
  }
  fd.release();  // the stream's now
  return dir;
}

// Removes what `name` holds, then `name` itself, from the open folder `parent`.
bool RemoveAt(int parent, const std::string& name, int depth) {
  if (::unlinkat(parent, name.c_str(), 0) == 0 || errno == ENOENT) return true;
  if (errno != EISDIR && errno != EPERM) return false;
  if (depth >= kMaxRemoveDepth) return false;
  UniqueFd folder(OpenFolderAt(parent, name.c_str()));
  if (!folder.valid()) return false;
  DIR* dir = OpenListing(folder.get());
  if (dir == nullptr) return false;
  std::vector<std::string> names;
  while (dirent* entry = ::readdir(dir)) {
    const std::string child = entry->d_name;
    if (child != "." && child != "..") names.push_back(child);
  }
  ::closedir(dir);
  bool removed = true;
  for (const std::string& child : names) removed = RemoveAt(folder.get(), child, depth + 1) && removed;
  return removed && (::unlinkat(parent, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT);
}

}  // namespace

Result<NoLinkFolder> NoLinkFolder::Open(WStringView windows_path) {
  const WString root_name = winpath::RootName(windows_path);
  const std::shared_ptr<const Machine> machine = MachineDescription();
  std::optional<fs::path> drive = root_name.size() == 2 ? DriveHostFolder(root_name[0], *machine) : std::nullopt;
  std::optional<fs::path> host = drive ? ToHostPath(windows_path, *machine) : std::nullopt;
  if (!drive || !host) return Result<>::Failure(kErrorBadPathname, "no drive holds the folder");
  std::error_code ec;
  const fs::path drive_folder = fs::absolute(*drive, ec).lexically_normal();
  const fs::path relative = fs::absolute(*host, ec).lexically_normal().lexically_relative(drive_folder);
  if (relative.empty() || *relative.begin() == "..") return Result<>::Failure(kErrorBadPathname, "the folder leaves its drive");

  // The drive's own folder is the machine's to choose: a link there is followed.
  UniqueFd folder(::open(drive_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder.valid()) return Failure(errno == ENOENT ? ENOTDIR : errno, "cannot open the drive's folder");
  std::vector<std::string> steps;
  for (const fs::path& step : relative) {
    if (!step.empty() && step != ".") steps.push_back(step.string());
  }
  for (size_t i = 0; i < steps.size(); ++i) {
    UniqueFd next(OpenFolderAt(folder.get(), steps[i].c_str()));
    if (!next.valid()) {
      const int err = errno;
      if (err == ENOENT && i + 1 < steps.size()) return Result<>::Failure(kErrorPathNotFound, "no folder " + steps[i]);
      return Failure(err, "cannot open " + steps[i]);
    }
    folder = std::move(next);
  }
  return NoLinkFolder(std::move(folder));
}

std::string NoLinkFolder::ResolveName(std::string_view name) const {
  struct stat st {};
  const std::string exact(name);
  if (::fstatat(fd_.get(), exact.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return exact;
  if (errno != ENOENT) return exact;  // there, but not to be looked at: let the caller's call say why
  DIR* dir = OpenListing(fd_.get());
  if (dir == nullptr) return std::string();
  std::string found;
  while (dirent* entry = ::readdir(dir)) {
    if (SameIgnoringCase(entry->d_name, name)) {
      found = entry->d_name;
      break;
    }
  }
  ::closedir(dir);
  return found;
}

Result<NoLinkFolder> NoLinkFolder::OpenFolder(std::string_view name) const {
  const std::string spelled = ResolveName(name);
  if (spelled.empty()) return Result<>::Failure(kErrorFileNotFound);
  UniqueFd folder(OpenFolderAt(fd_.get(), spelled.c_str()));
  if (!folder.valid()) return Failure(errno, "cannot open " + spelled);
  return NoLinkFolder(std::move(folder));
}

Result<NoLinkFolder> NoLinkFolder::MakeFolder(std::string_view name) const {
  const std::string spelled(name);
  if (::mkdirat(fd_.get(), spelled.c_str(), 0700) != 0) {
    if (errno == EEXIST) return Result<>::Failure(kErrorAlreadyExists, spelled + " exists");
    return Failure(errno, "cannot make " + spelled);
  }
  UniqueFd folder(OpenFolderAt(fd_.get(), spelled.c_str()));
  if (!folder.valid()) return Failure(errno, "cannot open " + spelled);
  return NoLinkFolder(std::move(folder));
}

Result<FolderListing> NoLinkFolder::List(size_t limit) const {
  DIR* dir = OpenListing(fd_.get());
  if (dir == nullptr) return Failure(errno, "cannot list the folder");
  FolderListing listing;
  errno = 0;
  while (dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (listing.entries.size() >= limit) {
      listing.cut = true;
      break;
    }
    FolderEntry found{std::string(name), EntryKind::kOther};
    switch (entry->d_type) {
      case DT_REG: found.kind = EntryKind::kFile; break;
      case DT_DIR: found.kind = EntryKind::kFolder; break;
      case DT_UNKNOWN: {
        struct stat st {};
        if (::fstatat(fd_.get(), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) found.kind = KindOfMode(st.st_mode);
        break;
      }
      default: break;
    }
    listing.entries.push_back(std::move(found));
  }
  const int err = errno;
  ::closedir(dir);
  if (err != 0 && !listing.cut) return Failure(err, "cannot list the folder");
  return listing;
}

Result<EntryKind> NoLinkFolder::KindOf(std::string_view name) const {
  const std::string spelled = ResolveName(name);
  if (spelled.empty()) return Result<>::Failure(kErrorFileNotFound);
  struct stat st {};
  if (::fstatat(fd_.get(), spelled.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return Failure(errno, "cannot look at " + spelled);
  return KindOfMode(st.st_mode);
}

Result<UniqueFd> NoLinkFolder::OpenFileForReading(std::string_view name) const {
  const std::string spelled = ResolveName(name);
  if (spelled.empty()) return Result<>::Failure(kErrorFileNotFound);
  // Without blocking: a pipe planted under a log's name must not hold the reader.
  UniqueFd file(::openat(fd_.get(), spelled.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!file.valid()) return Failure(errno, "cannot open " + spelled);
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) return Failure(errno, "cannot look at " + spelled);
  if (!S_ISREG(st.st_mode)) return Result<>::Failure(kErrorAccessDenied, spelled + " is not a plain file");
  const int flags = ::fcntl(file.get(), F_GETFL);
  if (flags >= 0) ::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK);
  return file;
}

Result<std::unique_ptr<HostFile>> NoLinkFolder::OpenHostFile(std::string_view name) const {
  ASSIGN_OR_RETURN(UniqueFd fd, OpenFileForReading(name));
  const int raw = ::dup(fd.get());
  if (raw < 0) return Failure(errno, "cannot open " + std::string(name));
  ::fcntl(raw, F_SETFD, FD_CLOEXEC);
  return std::unique_ptr<HostFile>(new HostFile(UniqueFd(raw)));
}

Result<std::unique_ptr<HostFile>> NoLinkFolder::OpenFile(WStringView windows_path) {
  const WString name = winpath::FileName(windows_path);
  if (name.empty()) return Result<>::Failure(kErrorFileNotFound, "no file name");
  ASSIGN_OR_RETURN(NoLinkFolder folder, Open(winpath::Parent(windows_path)));
  return folder.OpenHostFile(Utf16ToUtf8(name));
}

Result<UniqueFd> NoLinkFolder::CreateFile(std::string_view name) const {
  const std::string spelled(name);
  UniqueFd file(::openat(fd_.get(), spelled.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!file.valid()) {
    if (errno == EEXIST) return Result<>::Failure(kErrorFileExists, spelled + " exists");
    return Failure(errno, "cannot make " + spelled);
  }
  return file;
}

Result<std::unique_ptr<ReplacingFile>> NoLinkFolder::ReplaceFile(std::string_view name) const {
  return ReplacingFile::CreateIn(fd_, std::string(name));
}

Result<uint64_t> NoLinkFolder::CopyFileTail(std::string_view name, const NoLinkFolder& to, std::string_view to_name,
                                            uint64_t max_bytes) const {
  ASSIGN_OR_RETURN(UniqueFd source, OpenFileForReading(name));
  struct stat st {};
  if (::fstat(source.get(), &st) != 0) return Failure(errno, "cannot look at the file");
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  const uint64_t start = size > max_bytes ? size - max_bytes : 0;
  ASSIGN_OR_RETURN(UniqueFd target, to.CreateFile(to_name));
  // The length as it was looked at: a log that grows meanwhile is copied up to that point.
  std::vector<char> block(static_cast<size_t>(std::min<uint64_t>(kCopyBlock, std::max<uint64_t>(size - start, 1))));
  uint64_t copied = 0;
  while (start + copied < size) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(block.size(), size - start - copied));
    const ssize_t got = ::pread(source.get(), block.data(), want, static_cast<off_t>(start + copied));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return Failure(errno, "cannot read the file");
    if (got == 0) break;  // cut short meanwhile
    const std::string_view chunk(block.data(), static_cast<size_t>(got));
    if (!WriteAll(target.get(), chunk)) return Failure(errno, "cannot write the copy");
    copied += static_cast<uint64_t>(got);
  }
  return copied;
}

Result<> NoLinkFolder::WriteNewFile(std::string_view name, std::string_view bytes) const {
  ASSIGN_OR_RETURN(UniqueFd file, CreateFile(name));
  if (!WriteAll(file.get(), bytes)) return Failure(errno, "cannot write " + std::string(name));
  return {};
}

Result<> NoLinkFolder::RemoveEntry(std::string_view name) const {
  if (!RemoveAt(fd_.get(), std::string(name), 0)) return Failure(errno == 0 ? EIO : errno, "cannot remove " + std::string(name));
  return {};
}

}  // namespace platform
