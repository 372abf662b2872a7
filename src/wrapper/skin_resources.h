// The UI kit's resources: the skin archive the windows load, read from memory.
#pragma once

#include <string_view>

#include "platform/core/wide_text.h"

// Points the UI kit at `resource_folder` and hands it the skin zip's bytes. The kit is not built
// yet: this only logs.
void UseSkinArchive(platform::WStringView resource_folder, std::string_view zip_bytes);
