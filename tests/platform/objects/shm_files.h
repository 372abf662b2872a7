// The files of the current machine root's named objects in /dev/shm, for tests that look at what
// objects leave behind.
#pragma once

#include <filesystem>
#include <set>
#include <string>

#include "platform/objects/named_object.h"

namespace testing_support {

// Full paths.
inline std::set<std::string> ShmFilesOfRoot() {
  std::set<std::string> found;
  for (const auto& e : std::filesystem::directory_iterator("/dev/shm")) {
    if (e.path().filename().string().starts_with(platform::SharedMemoryPrefix())) found.insert(e.path().string());
  }
  return found;
}

}  // namespace testing_support
