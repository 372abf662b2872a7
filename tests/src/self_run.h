// Runs this test program again for one of its tests, as a separate process: for what a process
// does only once (its own command line, its one logger).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace testing_support {

struct SelfRun {
  int status = -1;  // as pclose gives it: 0 when the test passed
  std::string output;
};

// The value of the child mark in this process; empty in the parent run.
std::string ChildMark();

// Runs `test` (Suite.Name) in a new process with the child mark set to `mark` and `args` after the
// test runner's own arguments; gives up after 60 seconds.
SelfRun RunTestInChild(const std::string& test, const std::string& mark, const std::vector<std::string>& args = {});
// The same with another copy of this test program (one whose resources differ, say).
SelfRun RunTestInProgram(const std::filesystem::path& program, const std::string& test, const std::string& mark,
                         const std::vector<std::string>& args = {});

}  // namespace testing_support
