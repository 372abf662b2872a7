// The file-system boundary: Windows-form paths of the machine to host paths and back, through the
// drive table of machine.json.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <optional>

#include "platform/core/machine.h"
#include "platform/core/wide_text.h"

namespace platform {

// The host folder a drive letter stands for, or none when the drive table lacks it.
std::optional<std::filesystem::path> DriveHostFolder(char16_t letter);
// The same through `machine` (as MachineDescription gives it), for a call that has
// already looked at it.
std::optional<std::filesystem::path> DriveHostFolder(char16_t letter, const Machine& machine);

// "C:\Program Files\x" -> <root>/drives/C/Program Files/x. A component missing in its exact case is
// matched case-insensitively against what exists. A relative path is taken against the host's
// working folder; a UNC path or an unknown drive gives none.
std::optional<std::filesystem::path> ToHostPath(WStringView windows_path);
std::optional<std::filesystem::path> ToHostPath(WStringView windows_path, const Machine& machine);

// A mapped path with what mapping learned of its entry on the way, so that the caller need not
// look again. It holds for this call only: files come and go under other processes.
struct HostEntry {
  enum class State {
    kUnlooked,       // exists as far as mapping saw (matched in a listing), not looked at itself
    kFound,          // exists; `stat` is the entry itself, a link not followed
    kMissing,        // no entry of that name in any case, in a folder that exists
    kFolderMissing,  // a folder on the way is missing
    kFailed,         // looking failed otherwise: `error` is the errno
  };
  std::filesystem::path path;
  State state = State::kUnlooked;
  struct statx stat {};
  int error = 0;
};

// The Windows error of an entry the mapping found missing: 2 (file), 3 (a folder on the way); 0
// for any other state.
uint32_t MissingEntryError(const HostEntry& entry);
// The same for a host path found missing afterwards: 2 when its folder exists, 3 when that is
// missing too, as Windows tells the two apart.
uint32_t MissingEntryError(const std::filesystem::path& host);

// ToHostPath with what the mapping learned; the same path.
std::optional<HostEntry> LookUpHostPath(WStringView windows_path, const Machine& machine);
std::optional<HostEntry> LookUpHostPath(WStringView windows_path);

// The reverse: a host path under some drive's folder to its Windows form, or none.
std::optional<WString> ToWindowsPath(const std::filesystem::path& host_path);

// GetFullPathNameW: an absolute path normalised; a relative one taken against the process's working
// folder in its Windows form (none when that folder lies under no drive).
std::optional<WString> FullPathName(WStringView path);

}  // namespace platform
