// Runs a helper program of the build as a child process, with a bounded wait.
#pragma once

#include <chrono>
#include <string>
#include <sys/types.h>
#include <vector>

namespace testing_support {

struct ChildRun {
  pid_t pid = -1;
  int exit_code = -1;  // -1 when it did not end by itself in time (it is killed) or was killed
  std::string out;     // what it wrote on stdout
};

class Child {
 public:
  // Starts build/bin/<program> with `args`; the environment (and so the machine root) is ours.
  Child(const std::string& program, const std::vector<std::string>& args);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // Waits at most `timeout` for the child to end.
  ChildRun Wait(std::chrono::seconds timeout = std::chrono::seconds(60));

 private:
  pid_t pid_ = -1;
  std::string out_path_;
};

inline ChildRun RunChild(const std::string& program, const std::vector<std::string>& args) {
  return Child(program, args).Wait();
}

}  // namespace testing_support
