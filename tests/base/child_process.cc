/*
 * Starts a build helper as a child process with posix_spawn, sending its stdout into a fresh
 * temporary file, and later collects its exit status and that output. Wait polls without blocking
 * until the deadline, kills a child that overruns, and marks the pid spent, so the destructor then
 * only removes the file. A child that was never waited on is killed and reaped by the destructor.
 */
#include "tests/base/child_process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/temp_machine_root.h"

extern char** environ;

namespace testing_support {

Child::Child(const std::string& program, const std::vector<std::string>& args) {
  // mkstemp creates the file and writes a unique name over the XXXXXX in place. Only the name is
  // kept, because the child reopens the file as its stdout.
  std::string pattern = (std::filesystem::temp_directory_path() / "tessaro-child-XXXXXX").string();
  int fd = ::mkstemp(pattern.data());
  EXPECT_GE(fd, 0);
  ::close(fd);
  out_path_ = pattern;
  const std::string path = BinPath(program).string();
  std::vector<std::string> all = {path};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& arg : all) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out_path_.c_str(), O_WRONLY | O_TRUNC, 0);
  int rc = ::posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  EXPECT_EQ(rc, 0) << "cannot start " << path;
  if (rc != 0) pid_ = -1;
}

Child::~Child() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  std::error_code ec;
  std::filesystem::remove(out_path_, ec);
}

ChildRun Child::Wait(std::chrono::seconds timeout) {
  ChildRun run;
  run.pid = pid_;
  if (pid_ <= 0) return run;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  pid_t done = 0;
  // Polls every 5 ms with WNOHANG, so the 60 s default allows about 12000 polls.
  while ((done = ::waitpid(pid_, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // exit_code stays -1 when the child overran or died by a signal, since only a normal exit sets
  // it.
  if (done == 0) {
    ADD_FAILURE() << "child " << pid_ << " did not end in time";
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status, 0);
  } else if (WIFEXITED(status)) {
    run.exit_code = WEXITSTATUS(status);
  }
  pid_ = -1;
  std::ifstream in(out_path_, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  run.out = text.str();
  return run;
}

}  // namespace testing_support
