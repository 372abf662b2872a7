// The one way the system writes a whole file: to a fresh temporary file beside it, synced, then
// renamed into place and the folder synced. A link at the path is replaced, never written through;
// a link planted at a temporary name makes that name fail, never followed; a folder that leads out
// of the machine through a link is refused (machine_folder.h); a reader sees the old file or the
// new one, never half of one, even after a crash.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/core/wide_text.h"

namespace platform {

// A host file. `perms` are the new file's permissions; without them 0644 less the umask.
// 0, or the Windows error: 3 when the folder is missing, 5 when a folder is at the path or the
// folder leads out of the machine.
uint32_t WriteHostFile(const std::filesystem::path& host_path, std::string_view bytes,
                       std::optional<std::filesystem::perms> perms = std::nullopt);

// CreateFile(CREATE_ALWAYS) and one write of all the bytes, at a Windows path of the machine.
// Errors as above; also 5 when a read-only file is at the path.
uint32_t WriteWholeFile(WStringView path, std::string_view bytes);

}  // namespace platform
