// Appending to a file that several processes write at once.
#pragma once

#include <filesystem>
#include <string_view>

namespace platform {

// Appends bytes in one write at the file's end (created when missing), so that lines appended by
// different processes never interleave. False when the file can't be opened or the write is short.
bool AppendToFile(const std::filesystem::path& host_path, std::string_view bytes);

}  // namespace platform
