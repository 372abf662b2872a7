// One diagnosis: the summary of the machine, the recent event logs and the product's logs gathered
// into a folder of their own beside the archive, packed into the 7z archive, the folder removed.
//
//   diagnosis::CollectDiagnosis(u"C:\\...\\Temp\\Quillon\\Tessaro\\TessaroDiagnosis-17159328000000000.7z", {});
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "common/portable/feedback/diagnosis/diagnosis_folder.h"
#include "platform/core/wide_text.h"

namespace diagnosis {

// Files named by the caller are taken only below this size.
inline constexpr uint64_t kMaxExtraFileBytes = 52428800;
// Archives of earlier diagnoses kept beside a new one; older ones are removed.
inline constexpr size_t kKeptArchives = 2;

// The event logs "Application" and "System" of the last three days, as Application.evtx and
// System.evtx. A log that cannot be exported is told on the standard output and left out.
void ExportEventLogs(DiagnosisFolder& folder);

// Builds the folder (the archive's name without ".7z", beside it: runs at the same time never
// share one), packs its files into the archive and removes it. `extra_files` (Windows paths) are
// taken under their own names when they are plain files below kMaxExtraFileBytes. True when the
// archive was written; false, with no archive left, when the packing failed. `cancelled` (may be
// null) cuts the collection short.
bool CollectDiagnosis(platform::WStringView archive_path, const std::vector<platform::WString>& extra_files,
                      const CollectionLimits& limits = {}, const std::atomic<bool>* cancelled = nullptr);

}  // namespace diagnosis
