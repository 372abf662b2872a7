// A path outside the test's machine root (a folder that a planted link leads to, say, or one the
// code under test must never make), removed with all it holds at the end of the scope, however the
// test ends: a failed assertion returns early, past the test's own last lines.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <system_error>
#include <utility>

namespace testing_support {

class RemovedAtEnd {
 public:
  explicit RemovedAtEnd(std::filesystem::path path) : path_(std::move(path)) {}
  ~RemovedAtEnd() {
    std::error_code error;
    std::filesystem::remove_all(path_, error);  // nothing there is no error
    EXPECT_FALSE(error) << "cannot remove " << path_ << ": " << error.message();
  }
  RemovedAtEnd(const RemovedAtEnd&) = delete;
  RemovedAtEnd& operator=(const RemovedAtEnd&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace testing_support
