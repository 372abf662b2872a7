// Shell links (.lnk files) as the shell's link object presents them: a target, its arguments, a
// description and an icon, saved to and loaded from a file. The file is one of our own format, a
// small JSON object (docs/machine-root.md), so the link keeps its Windows path and name while the
// machine's shell folders are folders of the machine root. As with the link object, COM must be
// initialised on the calling thread.
#pragma once

#include <optional>
#include <vector>

#include "platform/core/wide_text.h"
#include "platform/shell/com.h"

namespace platform::shell {

// Characters of the buffer the link's path is read into by those who ask for it (MAX_PATH).
constexpr size_t kLinkPathBuffer = 260;

struct ShellLink {
  WString path;
  WString arguments;      // empty: not set
  WString description;
  WString icon_location;  // empty: not set (the shell shows the target's icon)
  int32_t icon_index = 0;
};

// Writes the link to a file at a Windows path of the machine, replacing what is there; the folder
// must exist. kOk, kNotInitialized without COM on the thread, or the Windows error as an HRESULT
// (0x8007xxxx).
com::HResult SaveShellLink(const ShellLink& link, WStringView link_path);

// Reads a link file back. kFail for a file that is not a link; errors otherwise as above.
com::HResult LoadShellLink(WStringView link_path, ShellLink* link);

// The files of a folder whose name ends in ".lnk" (letter case ignored), in name order, each with
// its link or none when it is not one. Empty when the folder cannot be read.
struct LinkFile {
  WString name;
  std::optional<ShellLink> link;
};
std::vector<LinkFile> ListShellLinks(WStringView folder);

}  // namespace platform::shell
