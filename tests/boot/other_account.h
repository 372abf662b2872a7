// A second account beside root, for runs that root starts in that account's machine: handing places
// to it, what it owns, and the processes of a run.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/hand_over.h"

namespace boot {
namespace other_account {

constexpr uid_t kAccount = 65534;

// Everything below `top`, and `top`, handed to `owner` without following a link.
inline void HandOver(const std::filesystem::path& top, uid_t owner) {
  ASSERT_TRUE(testing_support::HandOver(top, owner)) << top;
}

// The places below `top` that another account than `owner` owns.
inline std::vector<std::string> NotOwnedBy(const std::filesystem::path& top, uid_t owner) {
  std::vector<std::string> others;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(top, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) == 0 && st.st_uid != owner) {
      others.push_back(it->path().string() + " (uid " + std::to_string(st.st_uid) + ")");
    }
  }
  return others;
}

// The one child of `parent`; 0 when there is none.
inline pid_t ChildOf(pid_t parent) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream status(entry.path() / "status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("PPid:", 0) == 0 && std::stoi(line.substr(5)) == parent) {
        return std::stoi(entry.path().filename());
      }
    }
  }
  return 0;
}

// The real uid of a process (its /proc folder belongs to root while it is not dumpable, as after a
// change of ids); -1 once it has gone.
inline long UidOf(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("Uid:", 0) == 0) return std::stol(line.substr(4));
  }
  return -1;
}

// The letter of a process's state in /proc/PID/stat ('T' stopped, 'S' sleeping...); 0 once it has
// gone.
inline char StateOf(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t name_end = text.rfind(')');
  return name_end == std::string::npos || name_end + 2 >= text.size() ? 0 : text[name_end + 2];
}

}  // namespace other_account
}  // namespace boot
