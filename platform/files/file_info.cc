/*
 * Answers GetFileAttributesEx and CreateDirectoryTree for Windows paths mapped to host entries by
 * LookUpHostPath. Attributes come from a statx that does not follow links, times become FILETIME
 * counts, and a creation time listed under "file_creation_times" in the machine description
 * overrides the host's. Folder creation goes through a parent descriptor from
 * OpenFolderForWriting.
 */
#include "platform/files/file_info.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>

#include "platform/core/host_path.h"
#include "platform/core/machine_folder.h"
#include "platform/core/machine_json.h"
#include "platform/core/machine_root.h"
#include "platform/core/win_error.h"
#include "platform/core/win_path.h"

namespace platform {
namespace fs = std::filesystem;
namespace {

constexpr uint64_t kUnixEpochInFileTime = 116444736000000000ull;  // 1970-01-01 in FILETIME units

uint64_t FromStatx(const struct statx_timestamp& t) { return FileTimeFromUnix(t.tv_sec, t.tv_nsec); }

std::optional<uint64_t> ParseUtcText(const std::string& text) {
  std::tm fields{};
  char zone = 0;
  // Accepts only whole-second UTC text of the form YYYY-MM-DDThh:mm:ssZ: all seven conversions
  // must succeed and the character after the seconds must be Z, so fractional seconds or an offset
  // are refused.
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c", &fields.tm_year, &fields.tm_mon, &fields.tm_mday,
                  &fields.tm_hour, &fields.tm_min, &fields.tm_sec, &zone) != 7 ||
      zone != 'Z') {
    return std::nullopt;
  }
  // tm counts years from 1900 and months from 0; timegm reads the fields as UTC, unlike mktime.
  fields.tm_year -= 1900;
  fields.tm_mon -= 1;
  return FileTimeFromUnix(static_cast<int64_t>(::timegm(&fields)), 0);
}

std::optional<uint64_t> DescribedCreationTime(WStringView path, const Machine& machine) {
  const nlohmann::json& times = DescribedValue(machine, "file_creation_times");
  if (!times.is_object()) return std::nullopt;
  const WString wanted = winpath::Normalize(path);
  for (auto& [described_path, value] : times.items()) {
    // Both sides are normalized and compared ignoring case, so "c:/a/./b" matches "C:\a\b"; the
    // first matching key with a number or string value wins.
    if (!EqualsNoCase(winpath::Normalize(Utf8ToUtf16(described_path)), wanted)) continue;
    if (value.is_number_unsigned() || value.is_number_integer()) return value.get<uint64_t>();
    if (value.is_string()) return ParseUtcText(value.get<std::string>());
  }
  return std::nullopt;
}

// The entry's statx (a link not followed), looked at only when mapping has not already; else the
// Windows error.
uint32_t StatOf(HostEntry& entry) {
  using State = HostEntry::State;
  switch (entry.state) {
    case State::kFound:
      return kErrorSuccess;
    case State::kMissing:
    case State::kFolderMissing:
      return MissingEntryError(entry);
    case State::kFailed:
      return entry.error == ENOENT ? MissingEntryError(entry.path) : WinErrorFromErrno(entry.error);
    case State::kUnlooked:
      break;
  }
  // AT_SYMLINK_NOFOLLOW reports a link itself; STATX_BTIME is asked for, but the file system may
  // leave it out of stx_mask.
  if (::statx(AT_FDCWD, entry.path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &entry.stat) != 0) {
    const int err = errno;
    return err == ENOENT ? MissingEntryError(entry.path) : WinErrorFromErrno(err);
  }
  entry.state = State::kFound;
  return kErrorSuccess;
}

bool IsFolder(const HostEntry& entry) {
  if (S_ISDIR(entry.stat.stx_mode)) return true;
  std::error_code ec;
  // A link counts as a folder when its target is one; a dangling link or an error gives false.
  return S_ISLNK(entry.stat.stx_mode) && fs::is_directory(entry.path, ec);
}

}  // namespace

uint64_t FileTimeFromUnix(int64_t seconds, uint32_t nanoseconds) {
  return kUnixEpochInFileTime + static_cast<uint64_t>(seconds) * 10000000ull + nanoseconds / 100;
}

Result<FileAttributeData> GetFileAttributesEx(WStringView path) {
  const std::shared_ptr<const Machine> machine = MachineDescription();
  std::optional<HostEntry> entry = LookUpHostPath(path, *machine);
  if (!entry) return Result<>::Failure(kErrorPathNotFound);
  if (uint32_t failure = StatOf(*entry)) return Result<>::Failure(failure);
  const struct statx& st = entry->stat;
  FileAttributeData data;
  // A link gets the reparse-point attribute, plus the folder one when it leads to a folder; only
  // plain files report a size.
  if (S_ISLNK(st.stx_mode)) {
    data.attributes = kFileAttributeReparsePoint | (IsFolder(*entry) ? kFileAttributeDirectory : 0);
  } else if (S_ISDIR(st.stx_mode)) {
    data.attributes = kFileAttributeDirectory;
  } else {
    data.attributes = kFileAttributeArchive;
    data.size = st.stx_size;
  }
  if (!(st.stx_mode & S_IWUSR)) data.attributes |= kFileAttributeReadonly;
  data.last_access_time = FromStatx(st.stx_atime);
  data.last_write_time = FromStatx(st.stx_mtime);
  if (auto described = DescribedCreationTime(path, *machine)) {
    data.creation_time = *described;
  } else if (st.stx_mask & STATX_BTIME) {
    data.creation_time = FromStatx(st.stx_btime);
  } else {
    // Without a birth time, the earlier of the modification and status-change times stands in for
    // creation.
    data.creation_time = std::min(FromStatx(st.stx_mtime), FromStatx(st.stx_ctime));
  }
  return data;
}

Result<bool> CreateDirectoryTree(WStringView path) {
  std::optional<HostEntry> entry = LookUpHostPath(path);
  if (!entry) return Result<>::Failure(kErrorPathNotFound);
  using State = HostEntry::State;
  // An existing folder gives false and an existing non-folder fails with ENOTDIR's error; true
  // comes only when this call made the last folder.
  if (entry->state == State::kFound) {
    if (!IsFolder(*entry)) return Result<>::Failure(WinErrorFromErrno(ENOTDIR));
    return false;
  }
  if (entry->state == State::kFailed && entry->error != ENOENT) return Result<>::Failure(WinErrorFromErrno(entry->error));
  // Folders on the way are made only where they stay within the machine (machine_folder.h).
  fs::path host = entry->path;
  // A path ending in a separator has an empty file name, so the trailing empty part is dropped to
  // get the folder's own name.
  if (!host.has_filename()) host = host.parent_path();
  ASSIGN_OR_RETURN(const UniqueFd parent, OpenFolderForWriting(host.parent_path(), FolderMaking::kMakeMissing));
  const std::string name = host.filename().string();
  if (::mkdirat(parent.get(), name.c_str(), 0777) == 0) return true;
  int err = errno;
  // Made meanwhile by another process, or something else is in the way.
  struct stat st {};
  // EEXIST becomes success when a folder now stands there (fstatat follows links), and ENOTDIR
  // otherwise.
  if (err == EEXIST) err = ::fstatat(parent.get(), name.c_str(), &st, 0) == 0 && S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
  if (err != 0) return Result<>::Failure(WinErrorFromErrno(err));
  return false;
}

}  // namespace platform
