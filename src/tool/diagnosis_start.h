// The diagnosis a help button asks for: collected, packed and uploaded on a thread of its own, at
// most one started a minute.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "platform/core/wide_text.h"

namespace feedback {

// Presses closer together than this start one diagnosis.
inline constexpr int64_t kDiagnosisInterval100ns = 600000000;

// Starts a diagnosis unless one started less than a minute ago (by the clock's calendar time, in
// 100-nanosecond units since 1970). Gives the remote path of the diagnosis started, or, within the
// minute, of the one started last: the path that names the archive the user's press really sends.
std::string StartDiagnosis();

struct DiagnosisThreadArgument {
  std::string remote_path;
  platform::WString archive_path;
};
// The diagnosis thread's body: collect into the archive, then upload it, whatever the collection
// gave (a missing archive is not sent).
void DiagnosisThreadProc(std::unique_ptr<DiagnosisThreadArgument> argument);

// Waits, at most `limit`, until no diagnosis runs; true when none does.
bool WaitForDiagnoses(std::chrono::milliseconds limit);
// At shutdown: cuts the running diagnoses short (the collection stops copying, the upload ends)
// and waits for them, at most `limit`. Diagnoses started afterwards end at once. True when none
// runs any more.
bool StopDiagnoses(std::chrono::milliseconds limit);

// Forgets the last start, for tests that each begin with a fresh process state.
void ResetDiagnosisThrottleForTesting();

}  // namespace feedback
