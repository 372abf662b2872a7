// Sending a diagnosis archive to the maker's diagnosis upload endpoint.
#pragma once

#include <atomic>
#include <chrono>
#include <string>

#include "platform/core/wide_text.h"

namespace diagnosis {

// An upload that has not ended by then is given up; a silent endpoint ends one much sooner (the
// web client's stall limit).
inline constexpr std::chrono::minutes kUploadTimeLimit{30};

// The upload URL: the production or test host of the diagnosis upload service, path
// "/upload/callback_log" and the remote path as the query's "remote_path".
std::string UploadUrl(const std::string& remote_path);

// Sends the archive, read from the disk as it goes. Nothing is sent or logged when there is no
// archive; a failed transfer or an error answer logs one line. `cancelled` (may be null) ends it.
// True when the endpoint took the archive.
bool Upload(const std::string& remote_path, platform::WStringView archive_path,
            const std::atomic<bool>* cancelled = nullptr);

}  // namespace diagnosis
