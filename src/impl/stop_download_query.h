// The question a full installer asks a download-only installer of the same channel before it
// looks for packages on disk: stop downloading, so that what it has completed can be used.
#pragma once

#include <cstdint>

namespace impl {

// Asks the download-only installer (elevated namespace) and waits for the query to end, at most
// 5000 ms; the answer, or its absence, is not used.
void AskDownloadOnlyInstallerToStop(uint64_t channel_id);

}  // namespace impl
