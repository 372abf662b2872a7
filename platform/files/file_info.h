// What Windows tells about a file-system entry (GetFileAttributesEx), and folder creation. Paths are
// Windows paths of the machine.
#pragma once

#include <cstdint>

#include "platform/core/result.h"
#include "platform/core/wide_text.h"

namespace platform {

constexpr uint32_t kFileAttributeReadonly = 0x01;
constexpr uint32_t kFileAttributeDirectory = 0x10;
constexpr uint32_t kFileAttributeArchive = 0x20;
constexpr uint32_t kFileAttributeReparsePoint = 0x400;

// Times are FILETIMEs: 100 ns units since 1601-01-01 UTC.
struct FileAttributeData {
  uint32_t attributes = 0;
  uint64_t creation_time = 0;
  uint64_t last_access_time = 0;
  uint64_t last_write_time = 0;
  uint64_t size = 0;
};

// The entry itself, a link not followed. Linux cannot set a creation time, so machine.json
// "file_creation_times" {"C:\\dir\\file": <FILETIME> or "2024-05-01T08:00:00Z"} overrides it (the
// path compared without regard to case); otherwise it is the file system's birth time, else the
// earliest time it records. Fails with 2 (entry missing), 3 (a folder on the way missing, or an unknown
// drive) or the mapped error.
Result<FileAttributeData> GetFileAttributesEx(WStringView path);

// FILETIME of a Unix time in seconds and nanoseconds.
uint64_t FileTimeFromUnix(int64_t seconds, uint32_t nanoseconds);

// Creates the folder and its missing parents. Succeeds when the folder exists afterwards, with true
// when the last folder was made by this call; fails with the Windows error otherwise.
Result<bool> CreateDirectoryTree(WStringView path);

}  // namespace platform
