// Runs a program to its end as a child process with a bounded wait: a program of the build, the
// machine's admin tool, or this test program again for one of its tests.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace testing_support {

struct ProgramRun {
  pid_t pid = -1;
  // The program's exit code; 128 + signal when a signal ended it; -1 when it could not be started
  // or did not end in time (it is killed, and the test fails).
  int exit_code = -1;
  std::string out;
  std::string err;  // empty when standard error was merged into `out`
};

ProgramRun RunProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
                      const std::vector<std::string>& extra_env = {}, ChildStderr stderr_mode = ChildStderr::kCapture,
                      std::chrono::seconds timeout = std::chrono::seconds(60));

// build/bin/<name>.
ProgramRun RunBinProgram(const std::string& name, const std::vector<std::string>& args);

// tessaro-machine --root <root> args...
ProgramRun RunMachineTool(const std::filesystem::path& root, const std::vector<std::string>& args);

// For what a process does only once (its own command line, its one logger): runs `test`
// (Suite.Name) of this test program in a new process whose ChildMark() is `mark`, with `args` after
// the test runner's own and `extra_env` ("NAME=value") in its environment, whatever shard of a
// sharded run this process is. Its standard error comes in `out`; exit code 0 means the test passed.
// A child that ran no test (a name that matches none) fails the calling test.
ProgramRun RunTestInChild(const std::string& test, const std::string& mark, const std::vector<std::string>& args = {},
                          const std::vector<std::string>& extra_env = {});
// The same with another copy of this test program (one whose resources differ, say).
ProgramRun RunTestInProgram(const std::filesystem::path& program, const std::string& test, const std::string& mark,
                            const std::vector<std::string>& args = {}, const std::vector<std::string>& extra_env = {});
// The mark of RunTestInChild in this process; empty in the parent run.
std::string ChildMark();

// For a test that starts what starts once per process (the process's IPC, say): in the parent run
// it runs the current test again in a process of its own, checks that it passed there and returns
// true (the test counts as skipped when it skipped there); in that process it returns false and the
// test goes on.
//   if (testing_support::RanInOwnProcess()) return;
bool RanInOwnProcess();

}  // namespace testing_support
