// Folders of the machine opened for making or changing what is in them. A user's profile belongs to
// the user, who may put a link where one of its folders was; an elevated process that followed it
// would make, replace or remove files anywhere on the host. So a folder is opened with its links
// followed and then judged by where it really is: it must lie within its bound, the machine root for
// a path in the root, or the drive's folder for a drive mapped outside the root. Links that stay
// within the bound are kept. What is made or changed afterwards is made relative to the opened
// folder, so a link put in place after the look leads nowhere.
#pragma once

#include <filesystem>
#include <optional>

#include "platform/core/result.h"
#include "platform/core/unique_fd.h"

namespace platform {

enum class FolderMaking {
  kExisting,          // the folder and every folder on the way must exist
  kMakeMissing,       // missing folders on the way are made
  kReplaceNonFolder,  // as kMakeMissing; a file or a link to nothing at the folder's own place is
                      // removed and a folder made instead
};

// The folder at a host path opened for reaching the entries in it (O_PATH, links followed). Fails
// with 3 when a folder is missing (kExisting) or a file stands where a folder belongs, and with 5 when
// the folder, or a folder where one was to be made, lies outside its bound. A host path outside the
// machine (in neither the root nor a drive's folder) has no bound.
Result<UniqueFd> OpenFolderForWriting(const std::filesystem::path& host_folder, FolderMaking making);

// The kernel's name for an opened folder: its path with every link resolved.
std::optional<std::filesystem::path> OpenedFolderPath(const UniqueFd& folder);

// For a library that opens files only by name (SQLite): the file's folder opened as above, named as
// the kernel found it, joined with the file's name. No link lies on that name unless one is put
// there afterwards, so a library that refuses a link anywhere on a name (SQLITE_OPEN_NOFOLLOW)
// opens the file in the folder that was judged, or nothing; a link at the file itself is refused.
Result<std::filesystem::path> ResolvedFilePath(const std::filesystem::path& host_file, FolderMaking making);

}  // namespace platform
