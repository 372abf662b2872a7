// The shell's "open" of a file or a web address. Programs (.exe, .com) start with the file as argv[0]
// followed by the parameters; no search path is used, so a relative file name is taken in the
// working folder. An http or https address opens as a web page (platform/process/web_page.h), never
// waited for; other addresses and documents have no handler in this machine: kErrorNoAssociation.
#pragma once

#include "platform/process/process.h"
#include "platform/core/wide_text.h"

namespace platform {

struct ShellOpenRequest {
  WString file;
  WString parameters;
  WString folder;            // working folder; empty keeps the caller's
  bool show = true;          // the window state has no effect on the machine's programs
  bool want_process = false; // return the process handle
  bool not_elevated = false;  // the program runs without the caller's administrator rights
};

struct ShellOpenResult {
  uint32_t error = 0;
  ProcessHandle process;  // only when asked for
};

ShellOpenResult ShellOpen(const ShellOpenRequest& request);

}  // namespace platform
