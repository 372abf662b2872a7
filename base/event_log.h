// The event-log test sink: one JSON line per reported event,
//   {"event":"installer_stage","params":{"state":"3"},"time_ms":1711548309042}
// appended to the file that settings.json "event_log" names relative to the machine root (off when
// the key is absent). Several processes may append to the same file; lines never interleave.
#pragma once

#include "base/report.h"

namespace base {

// True when the line was written; false when the sink is off or the file can't be written (logged).
bool AppendEventLog(const std::string& name, const ReportParams& params);

}  // namespace base
