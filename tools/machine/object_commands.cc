// "object": the named objects of the machine root, and holding a mutex from outside for tests.
#include <unistd.h>

#include <cstdio>

#include "platform/objects/named_mutex.h"
#include "platform/objects/named_object.h"
#include "tools/machine/command.h"

namespace machine_tool {
namespace {

// Prints one line per object: its kind, its holder count ("?" when negative) and its name, plus
// the session when it is nonzero.
int List() {
  for (const auto& info : platform::ListNamedObjects()) {
    std::string holders = info.holders < 0 ? "?" : std::to_string(info.holders);
    std::printf("%-9s %-7s %s", platform::ObjectKindName(info.kind), holders.c_str(), info.name.c_str());
    if (info.session != 0) std::printf("  (session %d)", info.session);
    std::printf("\n");
  }
  return 0;
}

// Holds the mutex until the process is killed; "held" tells the caller when it owns it.
int Hold(const std::string& name) {
  // The mutex is created and then waited on with no timeout, so this blocks until the mutex is
  // acquired.
  platform::Result<platform::NamedMutex> mutex = platform::NamedMutex::Create(platform::Utf8ToUtf16(name));
  if (!mutex.ok()) return Fail("cannot create the mutex " + name + ": " + mutex.Text());
  platform::Result<uint32_t> result = mutex->Wait(platform::kInfinite);
  if (!result.ok()) return Fail("cannot take the mutex " + name + ": " + result.Text());
  // When the previous owner died while holding the mutex, "abandoned" is printed before "held".
  if (*result == platform::kWaitAbandoned) std::printf("abandoned\n");
  std::printf("held\n");
  // stdout is fully buffered when it goes to a pipe; without this flush the caller would never see
  // "held" while the process waits in pause.
  std::fflush(stdout);
  // This loop never ends, so the mutex is released only when the process is killed.
  for (;;) ::pause();
}

int Object(const Args& args) {
  if (args.size() == 1 && args[0] == "list") return List();
  if (args.size() == 1 && args[0] == "sweep") {
    // Prints the count that RemoveDeadObjects returns.
    std::printf("%d\n", platform::RemoveDeadObjects());
    return 0;
  }
  if (args.size() == 2 && args[0] == "hold") return Hold(args[1]);
  return Fail("usage: object list | object sweep | object hold NAME");
}

const bool kRegistered = RegisterCommand(
    {"object", "  object list                 named objects of the root, with their holders\n"
               "  object sweep                remove what dead holders left behind\n"
               "  object hold NAME            take the named mutex NAME and keep it until killed\n",
     Object});

}  // namespace
}  // namespace machine_tool
