// EvtExportLog for the local computer's "Application" and "System" logs: the events since a moment,
// written to a new file.
//
// The machine's own event logs are files of its root, eventlog/<channel>.jsonl, one event a line:
//   {"time_ms": 1715932800000, "level": "Error", "source": "Application Error", "id": 1000, "message": "..."}
// (or "time": "2024-05-17T08:00:00Z"); the lines dated at or after the moment are exported as they
// stand. A machine without that file exports the host's journal instead, as text lines: the kernel's,
// drivers' and audit messages for "System", every other message for "Application". machine.json
// "host_journal": false stands for a host whose journal cannot be read.
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

#include "platform/core/result.h"
#include "platform/files/no_link_folder.h"

namespace platform {

// ERROR_EVT_CHANNEL_NOT_FOUND: neither the machine nor the host has that log.
constexpr uint32_t kErrorEvtChannelNotFound = 15007;

// At most this much of a log is exported: the newest events of the host's journal, the first ones
// of a machine's file.
constexpr uint64_t kMaxExportBytes = 32ull << 20;
constexpr int kMaxJournalLines = 100000;

// Writes the events of `channel` since `since` into the new file `name` of `folder`. 80 when
// anything is at `name` already; 15007 when neither source has the log (no file is left then).
Result<> ExportEventLog(std::string_view channel, std::chrono::system_clock::time_point since,
                        const NoLinkFolder& folder, std::string_view name);

}  // namespace platform
