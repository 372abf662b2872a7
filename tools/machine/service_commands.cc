// service list | add NAME [--driver] [--image PATH] [--running] | delete NAME: the machine's service table.
#include <cstdio>

#include "platform/registry/services.h"
#include "platform/core/wide_text.h"
#include "tools/machine/command.h"

namespace machine_tool {
namespace {

using platform::Utf16ToUtf8;
using platform::Utf8ToUtf16;

// Prints one tab-separated line per service, with the type in hex and the start type in decimal.
int List() {
  for (const platform::ServiceEntry& service : platform::ListServices()) {
    const platform::ServiceConfig& c = service.config;
    std::printf("%s\t%s\ttype=0x%x\tstart=%u\t%s\t%s\n", Utf16ToUtf8(c.name).c_str(),
                service.running ? "running" : "stopped", c.type, c.start_type, Utf16ToUtf8(c.display_name).c_str(),
                Utf16ToUtf8(c.binary_path).c_str());
  }
  return 0;
}

// Receives the full argument list, so args[0] is "add", the name is args[1] and the options start
// at index 2.
int Add(const Args& args) {
  platform::ServiceConfig config;
  config.name = Utf8ToUtf16(args[1]);
  bool running = false;
  for (size_t i = 2; i < args.size(); ++i) {
    if (args[i] == "--driver") {
      config.type = platform::kServiceKernelDriver;
    } else if (args[i] == "--running") {
      running = true;
    } else if (args[i] == "--image" && i + 1 < args.size()) {
      config.binary_path = Utf8ToUtf16(args[++i]);
    } else {
      return Fail("unknown option " + args[i]);
    }
  }
  // CreateService returns 0 on success and an error number otherwise.
  if (uint32_t error = platform::CreateService(config)) return Fail("cannot add the service: error " + std::to_string(error));
  // The service is started only after it has been created; if the start fails, the service stays
  // in the table.
  if (running) {
    if (uint32_t error = platform::StartService(config.name)) return Fail("cannot start the service: error " + std::to_string(error));
  }
  return 0;
}

int Service(const Args& args) {
  if (args.size() == 1 && args[0] == "list") return List();
  // Unlike the other sub-commands, add is passed args unchanged.
  if (args.size() >= 2 && args[0] == "add") return Add(args);
  if (args.size() == 2 && args[0] == "delete") {
    // A nonzero return is the error number, and it is printed as it is.
    if (uint32_t error = platform::DeleteService(Utf8ToUtf16(args[1]))) {
      return Fail("cannot delete the service: error " + std::to_string(error));
    }
    return 0;
  }
  return Fail("usage: service list | service add NAME [--driver] [--image PATH] [--running] | service delete NAME");
}

const bool kRegistered = RegisterCommand(
    {"service", "  service list | add NAME [--driver] [--image PATH] [--running] | delete NAME\n", Service});

}  // namespace
}  // namespace machine_tool
