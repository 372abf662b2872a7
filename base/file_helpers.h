// Small file-system questions and actions on Windows paths of the machine.
#pragma once

#include <cstdint>

#include "platform/files/resources.h"
#include "platform/core/wide_text.h"

namespace base {

// True when anything (file, folder, link) is at the path.
bool PathExists(platform::WStringView path);

// Makes the folder with its missing parents. True when a folder is at the path afterwards, whether
// made now or already there; false when it could not be made or something else occupies the path.
bool CreateDirectories(platform::WStringView path);

// Writes a resource of the module (platform::OwnResources() for this executable) to the path,
// replacing the file and making its folder when missing. 0 on success, and when an argument is
// missing (nothing is done); otherwise the Windows error of the step that failed (1813/1814 for a
// resource the module does not hold, 1812 for an empty one).
uint32_t ExtractResourceToFile(const platform::ResourceTable* module, platform::WStringView name,
                               platform::WStringView path, platform::WStringView type);

}  // namespace base
