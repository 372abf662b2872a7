#include "platform/core/machine_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>
#include <system_error>
#include <vector>

#include "platform/core/host_path.h"
#include "platform/core/machine_root.h"
#include "platform/core/problem_report.h"
#include "platform/core/win_error.h"

namespace platform {
namespace fs = std::filesystem;
namespace {

// Where a walk starts (as named) and what it must stay in (links resolved).
struct Bound {
  fs::path start;
  fs::path real;
};

fs::path Normal(const fs::path& path) {
  std::error_code ec;
  fs::path normal = fs::absolute(path, ec).lexically_normal();
  if (!normal.has_filename() && normal.has_relative_path()) normal = normal.parent_path();  // "/a/b/"
  return normal;
}

bool Within(const fs::path& path, const fs::path& bound) {
  const fs::path relative = path.lexically_relative(bound);
  return !relative.empty() && *relative.begin() != "..";
}

fs::path RealPath(const fs::path& path) {
  std::error_code ec;
  fs::path real = fs::weakly_canonical(path, ec);
  return ec ? path : real;
}

std::optional<Bound> BoundOf(const fs::path& folder) {
  const fs::path root = Normal(MachineRootDir());
  if (Within(folder, root)) return Bound{root, RealPath(root)};
  // Only a path outside the root asks the drive table: the root's own files (machine.json among
  // them) are written without reading the description.
  const std::shared_ptr<const Machine> machine = MachineDescription();
  for (char16_t letter = u'A'; letter <= u'Z'; ++letter) {
    std::optional<fs::path> drive = DriveHostFolder(letter, *machine);
    if (!drive) continue;
    const fs::path normal = Normal(*drive);
    if (Within(folder, normal)) return Bound{normal, RealPath(normal)};
  }
  return std::nullopt;
}

Result<UniqueFd> Failure(int err, const fs::path& path) {
  const uint32_t error = err == ENOENT || err == ENOTDIR ? kErrorPathNotFound : WinErrorFromErrno(err);
  return Result<>::Failure(error, "open folder " + path.string() + ": " + std::generic_category().message(err));
}

Result<UniqueFd> LeadsOut(const fs::path& path) {
  ReportProblem("files: " + path.string() +
                " leads out of the machine through a link; nothing is made or changed there");
  return Result<>::Failure(kErrorAccessDenied, "folder " + path.string() + " leads out of the machine through a link");
}

UniqueFd OpenAt(int parent, const char* name) {
  return UniqueFd(::openat(parent, name, O_PATH | O_DIRECTORY | O_CLOEXEC));
}

bool OpenedWithin(const UniqueFd& folder, const fs::path& bound) {
  std::optional<fs::path> real = OpenedFolderPath(folder);
  return real && (*real == bound || Within(*real, bound));
}

// Makes `name` in `parent` as a folder; in kReplaceNonFolder a file or a dead link there goes first.
void MakeFolderAt(const UniqueFd& parent, const char* name, int open_error, FolderMaking making) {
  const bool replace = making == FolderMaking::kReplaceNonFolder;
  if (replace && open_error != ENOENT) ::unlinkat(parent.get(), name, 0);  // a file or a link to one
  if (::mkdirat(parent.get(), name, 0777) != 0 && errno == EEXIST && replace) {
    ::unlinkat(parent.get(), name, 0);  // a link that leads nowhere
    ::mkdirat(parent.get(), name, 0777);
  }
}

// Goes down from the bound's start. Opening changes nothing, so a folder is judged only before
// something is made in it, and the last one before it is handed out.
Result<UniqueFd> Walk(const Bound& bound, const fs::path& folder, FolderMaking making) {
  UniqueFd current = OpenAt(AT_FDCWD, bound.start.c_str());
  if (!current.valid()) return Failure(errno, bound.start);
  std::vector<fs::path> parts;
  for (const fs::path& part : folder.lexically_relative(bound.start)) {
    if (!part.empty() && part != ".") parts.push_back(part);
  }
  fs::path reached = bound.start;
  for (size_t i = 0; i < parts.size(); ++i) {
    const fs::path& part = parts[i];
    reached /= part;
    UniqueFd next = OpenAt(current.get(), part.c_str());
    const int open_error = errno;
    // Only the folder's own place is cleared of what is not a folder; on the way, only what is
    // missing is made.
    const FolderMaking here =
        making == FolderMaking::kReplaceNonFolder && i + 1 < parts.size() ? FolderMaking::kMakeMissing : making;
    const bool may_make = here == FolderMaking::kReplaceNonFolder ||
                          (here == FolderMaking::kMakeMissing && open_error == ENOENT);
    if (!next.valid() && may_make) {
      if (!OpenedWithin(current, bound.real)) return LeadsOut(reached.parent_path());
      MakeFolderAt(current, part.c_str(), open_error, here);
      next = OpenAt(current.get(), part.c_str());
    }
    if (!next.valid()) return Failure(errno, reached);
    current = std::move(next);
  }
  if (!OpenedWithin(current, bound.real)) return LeadsOut(folder);
  return current;
}

}  // namespace

Result<UniqueFd> OpenFolderForWriting(const fs::path& host_folder, FolderMaking making) {
  const fs::path folder = Normal(host_folder);
  if (std::optional<Bound> bound = BoundOf(folder)) return Walk(*bound, folder, making);
  // Outside the machine: no bound to keep, made as asked.
  if (making != FolderMaking::kExisting) {
    std::error_code ec;
    fs::create_directories(folder, ec);
  }
  UniqueFd opened = OpenAt(AT_FDCWD, folder.c_str());
  if (!opened.valid()) return Failure(errno, folder);
  return opened;
}

std::optional<fs::path> OpenedFolderPath(const UniqueFd& folder) {
  char real[PATH_MAX + 1];
  const std::string link = "/proc/self/fd/" + std::to_string(folder.get());
  const ssize_t size = ::readlink(link.c_str(), real, sizeof real);
  if (size <= 0 || static_cast<size_t>(size) >= sizeof real || real[0] != '/') return std::nullopt;
  return fs::path(std::string(real, static_cast<size_t>(size)));
}

Result<fs::path> ResolvedFilePath(const fs::path& host_file, FolderMaking making) {
  if (!host_file.has_filename()) return Result<>::Failure(kErrorPathNotFound, "no file name: " + host_file.string());
  ASSIGN_OR_RETURN(UniqueFd folder,
                   OpenFolderForWriting(host_file.has_parent_path() ? host_file.parent_path() : ".", making));
  std::optional<fs::path> real = OpenedFolderPath(folder);
  if (!real) return Result<>::Failure(kErrorPathNotFound, "folder of " + host_file.string() + " has no name");
  return *real / host_file.filename();
}

}  // namespace platform
