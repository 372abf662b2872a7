// The shell's special folders (SHGetFolderPath, current path) of the machine's user.
#pragma once

#include <optional>

#include "platform/core/wide_text.h"

namespace platform {

constexpr int kCsidlDesktop = 0x0000;
constexpr int kCsidlCommonPrograms = 0x0017;
constexpr int kCsidlAppData = 0x001A;
constexpr int kCsidlProgramFiles = 0x0026;
constexpr int kCsidlFlagCreate = 0x8000;

// The folder's Windows path, none for a folder number the machine does not resolve. machine.json
// "known_folders" {"26": "D:\\Roaming", "38": false} moves a folder or makes it unresolvable. With
// kCsidlFlagCreate the folder is created when missing (none when that fails); otherwise it is not
// touched.
std::optional<WString> GetFolderPath(int csidl);

}  // namespace platform
