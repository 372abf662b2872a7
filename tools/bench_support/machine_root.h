// The end of a benchmark's machine root.
#pragma once

#include <filesystem>

namespace bench {

// Removes the root that TESSARO_SYSROOT names, with the objects its ended processes left in /dev/shm:
// phases run in forked children that end with _exit, which lets go of nothing, and once the folder
// is gone no later process of the root would sweep them.
void RemoveMachineRoot(const std::filesystem::path& root);

}  // namespace bench
