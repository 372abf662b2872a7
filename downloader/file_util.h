// The downloader's small file functions, on host paths given as UTF-8 text.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/files/host_file.h"

namespace shuttle {

// None for an empty path or when the file cannot be opened (*error: the system's reason).
std::unique_ptr<platform::HostFile> open_file(const std::string& path, platform::HostFileMode mode,
                                              uint32_t* error = nullptr);

// Makes the file `length` bytes long, with its missing folders; an existing file keeps its bytes
// below that length.
bool create_fixed_size_file(const std::string& path, int64_t length, uint32_t* error = nullptr);

}  // namespace shuttle
