// What the host knows of the disk under a folder, for drives whose table entry leaves it out.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace platform {

struct HostDiskFacts {
  std::optional<uint32_t> bus;           // STORAGE_BUS_TYPE
  std::optional<bool> trim;              // the disk accepts discards
  std::optional<bool> seek_penalty;      // the disk is rotational
};

// From sysfs (/sys/dev/block/MAJ:MIN of the folder's file system); empty answers where the folder
// lies on no block device (tmpfs, overlay).
HostDiskFacts HostDiskFactsOf(const std::filesystem::path& folder);

}  // namespace platform
