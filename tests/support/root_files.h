// The files beside a test's machine root: the lock its process holds while the root lives, and the
// owner's lock its program stand-ins watch. Shared by the root itself and by what takes away a root
// whose process died before it could.
#pragma once

#include <chrono>
#include <filesystem>

#include "platform/core/unique_fd.h"

namespace testing_support {

std::filesystem::path RootLockOf(const std::filesystem::path& dir);
std::filesystem::path RootOwnerLockOf(const std::filesystem::path& dir);

// True when nothing holds the lock file at `path` (or there is none), neither its owner's lock nor
// a program stand-in's record lock: taken whole, it is kept in `taken` when given.
bool NobodyHolds(const std::filesystem::path& path, platform::UniqueFd* taken = nullptr);

// Waits until nothing holds the lock file at `path`; false when something still did after `limit`.
bool WaitUntilNobodyHolds(const std::filesystem::path& path, std::chrono::seconds limit);

// Removes the root's folder and the files beside it.
void RemoveRootAndLocks(const std::filesystem::path& dir);

}  // namespace testing_support
