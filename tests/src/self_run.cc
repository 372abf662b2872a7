/*
 * Reruns a test program as a child shell command. The environment carries the child mark, a gtest
 * filter names a single test, and a 60-second timeout bounds the run. The parent reads the merged
 * stdout and stderr to end of file before pclose returns the status.
 */
#include "tests/src/self_run.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace testing_support {
namespace {

constexpr const char* kMark = "TESSARO_TEST_CHILD";

// Single-quotes text for the shell; each embedded quote becomes '\'' (close, escaped quote,
// reopen), so o'b becomes 'o'\''b'.
std::string ShellQuote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

}  // namespace

std::string ChildMark() {
  const char* mark = std::getenv(kMark);
  return mark ? mark : "";
}

SelfRun RunTestInChild(const std::string& test, const std::string& mark, const std::vector<std::string>& args) {
  // The running program's own path comes from /proc/self/exe, which ties this to Linux.
  return RunTestInProgram(std::filesystem::read_symlink("/proc/self/exe"), test, mark, args);
}

SelfRun RunTestInProgram(const std::filesystem::path& program, const std::string& test, const std::string& mark,
                         const std::vector<std::string>& args) {
  std::string command = std::string(kMark) + "=" + ShellQuote(mark) + " timeout 60 " + ShellQuote(program.string()) +
                        " " + ShellQuote("--gtest_filter=" + test);
  for (const std::string& arg : args) command += " " + ShellQuote(arg);
  // Stderr is merged into stdout so failure messages land in output.
  command += " 2>&1";
  SelfRun run;
  FILE* child = ::popen(command.c_str(), "r");
  // If popen fails, status stays -1 and output empty.
  if (!child) return run;
  char buffer[4096];
  while (size_t n = std::fread(buffer, 1, sizeof buffer, child)) run.output.append(buffer, n);
  run.status = ::pclose(child);
  return run;
}

}  // namespace testing_support
