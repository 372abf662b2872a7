// The window's downloaded pictures (carousel slides, the app's icon) live in the user's temporary
// folder, which the desktop user may change under the installer: every step there goes through
// folders opened without following links, so a link planted on the way, or put in place of a
// folder meanwhile, leads nowhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/core/wide_text.h"

namespace wrapper {

// Removes the entry at a Windows path with everything under it and makes it again as an empty
// folder; false (with a log line) when either cannot be done.
bool MakeFreshFolder(const platform::WString& folder);
// Removes the entry at a Windows path (a link is taken away, never followed); nothing there is a
// success. Failures are logged.
void RemoveEntryAt(const platform::WString& path);
// A plain file is at the Windows path (not a link, a pipe or a folder).
bool PlainFileAt(const platform::WString& path);
// The first `count` bytes of the plain file at a Windows path, and its length; none for anything
// else (a link, a pipe, a folder, nothing).
struct FileHead {
  std::string bytes;
  int64_t length = 0;
};
std::optional<FileHead> ReadFileHead(const platform::WString& path, size_t count);

}  // namespace wrapper
