// The files of named objects in /dev/shm, for tests that look at what objects leave behind.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <string>

#include "platform/core/unique_fd.h"
#include "platform/objects/named_object.h"
#include "platform/objects/object_file.h"

namespace testing_support {

// The current machine root's, by its key (full paths).
inline std::set<std::string> ShmFilesOfRoot() {
  std::set<std::string> found;
  for (const auto& e : std::filesystem::directory_iterator("/dev/shm")) {
    if (e.path().filename().string().starts_with(platform::SharedMemoryPrefix())) found.insert(e.path().string());
  }
  return found;
}

// Those whose footer names the machine root `dir`, whatever key they were named with (full paths):
// for a root that has no key, or one that should not have been used.
inline std::set<std::string> ShmFilesNamingRoot(const std::filesystem::path& dir) {
  std::set<std::string> found;
  for (const auto& e : std::filesystem::directory_iterator("/dev/shm")) {
    if (!e.path().filename().string().starts_with("tessaro.")) continue;
    const platform::UniqueFd fd(::open(e.path().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    platform::ObjectFooter footer;
    if (fd.valid() && ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) &&
        platform::ReadFooter(fd.get(), st, &footer) && footer.root == dir.string()) {
      found.insert(e.path().string());
    }
  }
  return found;
}

}  // namespace testing_support
