// The index file beside the target: the 29 characters "SHUTTLE:SEGMENT-DOWNLOAD(2.0)", then one
// JSON object written compactly with its keys in sorted order, nothing after it.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>

#include "downloader/result.h"

namespace shuttle {

// OPEN_INDEX_FILE_FAILED when the file cannot be read; INVALID_INDEX_FORMAT for a wrong magic (or a
// shorter file), and with the reason in `problem` for text that is not JSON (the parser's message)
// and for a file above 1 MiB, which is refused before it is read.
Result ReadIndexFile(const std::string& path, nlohmann::json& record, std::string& problem);

// Replaces the file with one holding the magic and the record, written beside it (the path and
// ".tmp") and moved into place: a reader, or a run killed meanwhile, finds the old index or the new
// one. False when it cannot be written.
bool WriteIndexFile(const std::string& path, const nlohmann::json& record);

}  // namespace shuttle
