// Sub-commands of tessaro-machine register themselves; each group lives in its own file.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace machine_tool {

using Args = std::vector<std::string>;
// Returns the process exit code; prints results to stdout and errors to stderr.
using Handler = std::function<int(const Args& args)>;

struct Command {
  std::string name;   // first word: "reg", "drive", ...
  std::string usage;  // lines shown by --help
  Handler handler;
};

// Called from a namespace-scope object in each command file.
bool RegisterCommand(Command command);

int Fail(const std::string& message);  // prints "tessaro-machine: message", returns 1

}  // namespace machine_tool
