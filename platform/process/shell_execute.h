// The shell's "open" of a file. Programs (.exe, .com) start with the file as argv[0] followed by the
// parameters; no search path is used, so a relative file name is taken in the working folder.
// Documents and URLs have no handler in this machine yet: they give kErrorNoAssociation.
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
