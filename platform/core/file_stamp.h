// What changes whenever a file's content is rewritten: its identity (device, inode), its size and
// its nanosecond modification and change times. Two equal stamps of one path say that the file was
// neither replaced nor written in between, unless a write came within the clock tick of the first.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "platform/core/wide_text.h"

namespace platform {

struct FileStamp {
  bool regular = false;
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t size = 0;
  int64_t modified_sec = 0;
  uint32_t modified_nsec = 0;
  int64_t changed_sec = 0;
  uint32_t changed_nsec = 0;
  bool operator==(const FileStamp&) const = default;
};

// The stamp of a host file, through a link unless `follow_links` is false; none when it cannot be
// looked at.
std::optional<FileStamp> HostFileStamp(const std::filesystem::path& file, bool follow_links = true);

// The stamp of the regular file at the Windows path (a link not followed); none when there is no
// such file or it cannot be looked at.
std::optional<FileStamp> GetFileStamp(WStringView path);

}  // namespace platform
