#include "platform/core/host_path.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <vector>

#include "platform/core/machine_root.h"
#include "platform/core/win_error.h"
#include "platform/core/unique_fd.h"
#include "platform/core/win_path.h"

namespace platform {
namespace fs = std::filesystem;
namespace {

fs::path DriveFolderOf(const MachineDrive& drive) {
  if (drive.path.empty()) return {};
  fs::path p(drive.path);
  return p.is_absolute() ? p : MachineRootDir() / p;
}

// One look at an entry: 0 with *st filled, else the errno.
int Look(const fs::path& path, bool follow_link, struct statx* st) {
  const int flags = follow_link ? 0 : AT_SYMLINK_NOFOLLOW;
  return ::statx(AT_FDCWD, path.c_str(), flags, STATX_BASIC_STATS | STATX_BTIME, st) == 0 ? 0 : errno;
}

// A folder opened for reading its records; *error is the errno when it could not be.
UniqueFd OpenFolder(const fs::path& dir, int* error) {
  UniqueFd folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  *error = folder.valid() ? 0 : errno;
  return folder;
}

// The name of the folder's entry equal to `name` without regard to case. Read straight off the
// folder's records: every missing component comes here.
std::optional<std::string> FindNoCase(const UniqueFd& folder, const WString& name) {
  alignas(struct dirent64) char records[16384];
  for (;;) {
    const ssize_t size = ::getdents64(folder.get(), records, sizeof records);
    if (size <= 0) return std::nullopt;
    for (ssize_t at = 0; at < size;) {
      const auto* record = reinterpret_cast<const struct dirent64*>(records + at);
      at += record->d_reclen;
      const std::string_view entry(record->d_name);
      if (entry == "." || entry == "..") continue;
      if (EqualsNoCase(Utf8ToUtf16(entry), name)) return std::string(entry);
    }
  }
}

// Maps parts[from..] below `out` one component at a time: a component missing in its exact case is
// matched in its folder's listing; nothing below a missing one is looked at. `opened`, when valid,
// is `out` already opened after the exact-case look of parts[from] found nothing.
HostEntry WalkDown(fs::path out, const fs::path& base, const std::vector<WString>& parts, size_t from,
                   UniqueFd opened) {
  HostEntry entry;
  bool missing = false;
  bool looked = false;
  size_t missing_at = 0;
  int missing_error = 0;
  bool folder_there = false;
  for (size_t i = from; i < parts.size(); ++i) {
    const WString& part = parts[i];
    if (part == u"..") {
      if (out != base) out = out.parent_path();
      missing = false;  // back in a folder that may exist
      looked = false;
      continue;
    }
    const std::string utf8 = Utf16ToUtf8(part);
    if (missing) {
      out /= utf8;
      continue;
    }
    UniqueFd folder = i == from ? std::move(opened) : UniqueFd();
    int error = folder.valid() ? ENOENT : Look(out / utf8, false, &entry.stat);
    looked = error == 0;
    folder_there = false;
    if (error == ENOENT) {
      int open_error = 0;
      if (!folder.valid()) folder = OpenFolder(out, &open_error);
      // A folder that cannot be read is still there: only the entry is missing.
      folder_there = folder.valid() || open_error == EACCES;
      if (folder.valid()) {
        if (std::optional<std::string> name = FindNoCase(folder, part)) {
          out /= *name;
          continue;
        }
      }
    }
    out /= utf8;
    if (error == 0) continue;
    missing = true;
    missing_at = i;
    missing_error = error;
  }
  entry.path = std::move(out);
  using State = HostEntry::State;
  if (!missing) {
    entry.state = looked ? State::kFound : State::kUnlooked;
  } else if (missing_error != ENOENT) {
    entry.state = State::kFailed;
    entry.error = missing_error;
  } else {
    entry.state = missing_at + 1 == parts.size() && folder_there ? State::kMissing : State::kFolderMissing;
  }
  return entry;
}

}  // namespace

std::optional<fs::path> DriveHostFolder(char16_t letter) { return DriveHostFolder(letter, *MachineDescription()); }

std::optional<fs::path> DriveHostFolder(char16_t letter, const Machine& machine) {
  const MachineDrive* drive = machine.Drive(letter);
  if (!drive) return std::nullopt;
  fs::path folder = DriveFolderOf(*drive);
  if (folder.empty()) return std::nullopt;
  return folder;
}

std::optional<fs::path> ToHostPath(WStringView windows_path) { return ToHostPath(windows_path, *MachineDescription()); }

std::optional<fs::path> ToHostPath(WStringView windows_path, const Machine& machine) {
  std::optional<HostEntry> entry = LookUpHostPath(windows_path, machine);
  if (!entry) return std::nullopt;
  return std::move(entry->path);
}

uint32_t MissingEntryError(const HostEntry& entry) {
  if (entry.state == HostEntry::State::kMissing) return kErrorFileNotFound;
  if (entry.state == HostEntry::State::kFolderMissing) return kErrorPathNotFound;
  return kErrorSuccess;
}

uint32_t MissingEntryError(const fs::path& host) {
  struct stat st {};
  return ::stat(host.parent_path().c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? kErrorFileNotFound : kErrorPathNotFound;
}

std::optional<HostEntry> LookUpHostPath(WStringView windows_path) {
  return LookUpHostPath(windows_path, *MachineDescription());
}

std::optional<HostEntry> LookUpHostPath(WStringView windows_path, const Machine& machine) {
  if (windows_path.empty()) return std::nullopt;
  WString root = winpath::RootName(windows_path);
  fs::path base;
  if (root.empty()) {
    if (winpath::IsSeparator(windows_path[0])) {
      // "\x" is relative to the current drive; the machine's current drive is C:.
      auto c = DriveHostFolder(u'C', machine);
      if (!c) return std::nullopt;
      base = *c;
    } else {
      std::error_code ec;
      base = fs::current_path(ec);
    }
  } else if (root.size() == 2) {
    auto folder = DriveHostFolder(root[0], machine);
    if (!folder) return std::nullopt;
    base = *folder;
  } else {
    return std::nullopt;  // UNC shares are not part of the machine
  }
  const std::vector<WString> parts = winpath::Components(winpath::Normalize(windows_path));
  if (std::find(parts.begin(), parts.end(), u"..") != parts.end()) return WalkDown(base, base, parts, 0, UniqueFd());
  // What exists as spelled has every component in its exact case: mostly the whole path does, and
  // one look settles it.
  std::vector<fs::path> exact{base};
  for (const WString& part : parts) exact.push_back(exact.back() / Utf16ToUtf8(part));
  HostEntry entry;
  entry.path = exact.back();
  const int error = Look(entry.path, false, &entry.stat);
  if (error == 0) {
    entry.state = HostEntry::State::kFound;
    return entry;
  }
  if (error != ENOENT || parts.empty()) {
    entry.state = HostEntry::State::kFailed;
    entry.error = error;
    return entry;
  }
  // Up to the deepest folder that exists as spelled: the component below it is missing in its exact
  // case, and is matched from there on. Opening the folder is the look at it.
  for (size_t depth = parts.size(); depth-- > 0;) {
    int open_error = 0;
    UniqueFd folder = OpenFolder(exact[depth], &open_error);
    if (folder.valid()) return WalkDown(exact[depth], base, parts, depth, std::move(folder));
    if (open_error == ENOENT) continue;
    if (open_error == EACCES && depth + 1 == parts.size()) {
      entry.state = HostEntry::State::kMissing;  // in a folder that cannot be read
      return entry;
    }
    break;  // not a folder after all (changed meanwhile), or unreadable: nothing below can be looked at
  }
  entry.state = HostEntry::State::kFolderMissing;
  return entry;
}

std::optional<WString> ToWindowsPath(const fs::path& host_path) {
  std::error_code ec;
  fs::path target = fs::weakly_canonical(fs::absolute(host_path, ec), ec);
  const std::shared_ptr<const Machine> machine = MachineDescription();
  std::optional<WString> best;
  size_t best_len = 0;
  for (const MachineDrive& drive : machine->drives) {
    const std::string& letter = drive.name;
    if (letter.size() != 1) continue;
    fs::path folder = DriveFolderOf(drive);
    if (folder.empty()) continue;
    fs::path canon = fs::weakly_canonical(folder, ec);
    if (ec) continue;
    fs::path rel = target.lexically_relative(canon);
    if (rel.empty() || *rel.begin() == "..") continue;
    size_t len = canon.native().size();
    if (best && len <= best_len) continue;  // the deepest drive folder wins
    WString path = Utf8ToUtf16(letter) + u":\\";
    if (rel != ".") {
      WString tail = Utf8ToUtf16(rel.generic_string());
      for (auto& c : tail) {
        if (c == u'/') c = u'\\';
      }
      path += tail;
    }
    best = path;
    best_len = len;
  }
  return best;
}

std::optional<WString> FullPathName(WStringView path) {
  if (winpath::IsAbsolute(path)) return winpath::Normalize(path);
  std::error_code ec;
  const fs::path working = fs::current_path(ec);
  if (ec) return std::nullopt;
  std::optional<WString> working_windows = ToWindowsPath(working);
  if (!working_windows) return std::nullopt;
  if (!path.empty() && winpath::IsSeparator(path[0])) return winpath::Normalize(winpath::RootName(*working_windows) + WString(path));
  return winpath::Normalize(winpath::Join(*working_windows, path));
}

}  // namespace platform
