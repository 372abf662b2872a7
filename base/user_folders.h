// The user's known folders by CSIDL number, kept for the rest of the process once found.
#pragma once

#include <optional>

#include "platform/core/wide_text.h"

namespace base {

// The folder's current path for the user the process runs as; the folder is not created.
std::optional<platform::WString> QueryUserFolderPath(int csidl);

// Cached per folder number; an empty answer is not kept, so the next call asks again.
platform::WString GetUserFolderPathCached(int csidl);

// Empties the cache, so that a test can describe other folders.
void ClearUserFolderCacheForTesting();

}  // namespace base
