// Runs the admin tool (tessaro-machine) as a process of its own against a machine root.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/temp_machine_root.h"

namespace testing_support {

struct ToolOutcome {
  int exit_code = -1;
  std::string out;
  std::string err;
};

inline std::string ShellQuote(const std::string& arg) {
  std::string quoted = "'";
  for (char c : arg) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// Bounded by `timeout 60`, so a hung tool fails the test instead of hanging it.
inline ToolOutcome RunMachineTool(const std::filesystem::path& root, const std::vector<std::string>& args) {
  std::string err_file = (root / "tool.err").string();
  std::string command = "timeout 60 " + ShellQuote(BinPath("tessaro-machine").string()) + " --root " + ShellQuote(root.string());
  for (const std::string& arg : args) command += " " + ShellQuote(arg);
  command += " 2>" + ShellQuote(err_file);
  ToolOutcome outcome;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return outcome;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0) outcome.out.append(buffer, n);
  int status = ::pclose(pipe);
  outcome.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::ifstream in(err_file);
  std::stringstream text;
  text << in.rdbuf();
  outcome.err = text.str();
  return outcome;
}

}  // namespace testing_support
