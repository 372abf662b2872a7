// Reading a small file whole: the machine's JSON files, /proc and /sys entries.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace platform {

// Larger files are not "small": reading one gives none rather than filling memory.
constexpr size_t kSmallFileLimit = 16 << 20;

// The file's bytes; none when it cannot be opened or read, or is larger than kSmallFileLimit.
// Files that report no size (/proc) are read to their end.
std::optional<std::string> ReadSmallFile(const std::filesystem::path& path);
// The same for `name` in the opened folder `folder`.
std::optional<std::string> ReadSmallFile(int folder, const char* name);

}  // namespace platform
