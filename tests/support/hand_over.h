// A test's machine root made another account's own machine, as that account would have made it.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

namespace testing_support {

// Hands `top` and everything below it to `owner` (with the group of the same number), changing no
// link's target; false when a step fails.
inline bool HandOver(const std::filesystem::path& top, uid_t owner) {
  if (::lchown(top.c_str(), owner, owner) != 0) return false;
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(top, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    if (::lchown(it->path().c_str(), owner, owner) != 0) return false;
  }
  return !error;
}

}  // namespace testing_support
