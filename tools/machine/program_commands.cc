// tessaro-machine program log: the runs of the program stand-in, one line each.
#include <cstdio>

#include "tools/machine/command.h"
#include "tools/program_standin/program_runs.h"

namespace machine_tool {
namespace {

int Program(const Args& args) {
  if (args.size() != 1 || args[0] != "log") return Fail("usage: program log");
  auto runs = program_runs::ReadRuns();
  if (!runs) return Fail("the program log does not read: " + program_runs::RunLogPath().string());
  for (const auto& run : *runs) std::printf("%s\n", program_runs::DescribeRun(run).c_str());
  return 0;
}

const bool kRegistered = RegisterCommand({"program", "  program log                    the program stand-in's runs\n", Program});

}  // namespace
}  // namespace machine_tool
