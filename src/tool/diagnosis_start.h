// The diagnosis a help button asks for: collected, packed and uploaded on a thread of its own, at
// most one started a minute; its facts go to the clipboard once its archive is made.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "platform/core/wide_text.h"

namespace feedback {

// Presses closer together than this start one diagnosis.
inline constexpr int64_t kDiagnosisInterval100ns = 600000000;

// Starts a diagnosis unless one started less than a minute ago (by the clock's calendar time, in
// 100-nanosecond units since 1970). Gives the remote path of the diagnosis started, or, within the
// minute, of the one started last: the path that names the archive the user's press really sends.
// None when no archive comes of the press: its thread could not start, or the diagnosis started
// last ended without one.
//
// The facts for the user to paste go to the clipboard (CopyDiagnosisInfoToClipboard, with
// `error_code_text`) once the archive is made, naming it; a diagnosis that makes none puts the facts
// there without a path. Within the minute, a press puts the facts of the diagnosis started last
// there at once when it has ended; one still running puts them there when it ends.
std::optional<std::string> StartDiagnosis(const std::string& error_code_text);

struct DiagnosisThreadArgument {
  std::string remote_path;
  platform::WString archive_path;
};
// The diagnosis thread's body: collect into the archive, tell the clipboard, then upload the
// archive when there is one. A diagnosis cut short by the quit leaves the clipboard alone.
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
