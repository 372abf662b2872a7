// Small file-system questions and actions on Windows paths of the machine.
#pragma once

#include "platform/wide_text.h"

// True when anything (file, folder, link) is at the path.
bool PathExists(platform::WStringView path);

// Makes the folder with its missing parents. True when a folder is at the path afterwards, whether
// made now or already there; false when it could not be made or something else occupies the path.
bool CreateDirectories(platform::WStringView path);
