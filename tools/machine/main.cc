// tessaro-machine: the administrator of a machine root.
#include <cstdio>
#include <cstdlib>
#include <map>

#include "platform/core/admin_mode.h"
#include "platform/core/machine_root.h"
#include "platform/process/enter_machine_account.h"
#include "platform/registry/registry.h"
#include "tools/machine/command.h"

namespace machine_tool {
namespace {

// A function-local static is built on first use, so registrations running from other files' static
// initialisers always find the map ready.
std::map<std::string, Command>& Commands() {
  static std::map<std::string, Command> commands;
  return commands;
}

int Usage() {
  std::fprintf(stderr, "usage: tessaro-machine [--root DIR] COMMAND ...\n  init\n");
  // std::map iterates by name, so the usage lines come out in alphabetical order. init has an
  // empty usage string because the header line already lists it.
  for (const auto& [name, command] : Commands()) std::fprintf(stderr, "%s", command.usage.c_str());
  return 2;
}

// Lays out the root and then the registry. The root path is printed only when both steps succeed.
int Init(const Args&) {
  if (!platform::InitMachineRoot(platform::MachineRootDir())) return Fail("cannot make the machine root");
  if (platform::Result<> registry = platform::PrepareRegistry(); !registry.ok()) {
    return Fail("cannot lay out the registry: " + registry.Text());
  }
  std::printf("%s\n", platform::MachineRootDir().c_str());
  return 0;
}

const bool kInitRegistered = RegisterCommand({"init", "", Init});

}  // namespace

bool RegisterCommand(Command command) {
  std::string name = command.name;
  // Registering a name a second time replaces the earlier command.
  Commands()[name] = std::move(command);
  return true;
}

int Fail(const std::string& message) {
  std::fprintf(stderr, "tessaro-machine: %s\n", message.c_str());
  return 1;
}

}  // namespace machine_tool

int main(int argc, char** argv) {
  using namespace machine_tool;
  Args args(argv + 1, argv + argc);
  // Holds the full argv, including the program name and any --root DIR pair.
  platform::CommandLine command_line{Args(argv, argv + argc), std::nullopt};
  // --root is recognised only as the very first argument. TESSARO_SYSROOT is set before
  // EnterMachineAccount and before any command reads the root.
  if (args.size() >= 2 && args[0] == "--root") {
    ::setenv("TESSARO_SYSROOT", args[1].c_str(), 1);
    args.erase(args.begin(), args.begin() + 2);
    command_line.root_argument = 2;
  }
  platform::EnterMachineAccount("tessaro-machine", command_line);
  if (args.empty() || args[0] == "--help") return Usage();
  auto it = Commands().find(args[0]);
  if (it == Commands().end()) return Usage();
  // Administrator mode is switched on only after a command has been found; the usage paths return
  // 2 without it.
  platform::SetAdministratorMode(true);
  return it->second.handler(Args(args.begin() + 1, args.end()));
}
