// page log: the web pages the machine's programs opened where no desktop took them.
#include <cstdio>

#include "platform/process/web_page.h"
#include "tools/machine/command.h"

namespace machine_tool {
namespace {

// One page a line: time (ms since 1970), the opening process, the address as it was given.
int Page(const Args& args) {
  if (args.size() != 1 || args[0] != "log") return Fail("usage: page log");
  for (const platform::OpenedWebPage& page : platform::RecordedWebPages()) {
    std::printf("%lld\tpid=%u\t%s\n", page.time_ms, page.process_id, page.url.c_str());
  }
  return 0;
}

const bool kRegistered =
    RegisterCommand({"page", "  page log                    the web pages opened: time, process, address\n", Page});

}  // namespace
}  // namespace machine_tool
