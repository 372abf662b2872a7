// Folder utilities of the client's settings files, on Windows-form paths.
#pragma once

#include "platform/core/wide_text.h"

namespace utils {

// Every "/" becomes "\", then runs of backslashes shrink to one (a UNC prefix too).
platform::WString NormalizeSlashes(platform::WStringView path);
// Normalised, ending in one backslash.
platform::WString AppendBackslash(platform::WStringView path);
// Creates each missing folder of the path, from the top. False for a path that does not begin with
// a drive ("C:\"), and at the first folder that cannot be made.
bool CreateFolderPath(platform::WStringView path);
// Creates the folder that would hold the file at `path`.
bool CreateParentFolder(platform::WStringView path);
// The user's roaming application-data folder, created when missing, without a trailing backslash;
// empty when the machine has none.
platform::WString AppDataFolder();

}  // namespace utils
