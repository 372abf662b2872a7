// The index file beside the target: the 29 characters "SHUTTLE:SEGMENT-DOWNLOAD(2.0)", then one
// JSON object written compactly with its keys in sorted order, nothing after it.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "downloader/result.h"

namespace shuttle {

// OPEN_INDEX_FILE_FAILED when the file cannot be read; INVALID_INDEX_FORMAT for a wrong magic (or a
// shorter file) and for text that is not JSON, then with the parser's message in `problem`.
Result read_index_file(const std::string& path, nlohmann::json& record, std::string& problem);

// Replaces the file's content with the magic and the record; false when it cannot be written.
bool write_index_file(const std::string& path, const nlohmann::json& record);

}  // namespace shuttle
