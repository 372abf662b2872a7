// The target of a download as the caller gives it: a Windows path in UTF-8.
#pragma once

#include <optional>
#include <string>

namespace shuttle {

// The host path of the file to produce, or none when the path is refused: its file name (the text
// after the last separator, either kind) is empty or holds one of " * : < > ? |, or the path does
// not lead to a drive of the machine. Relative paths are taken against the working folder. Nothing
// is made on disk.
std::optional<std::string> check_target_path(const std::string& target_file_path);

}  // namespace shuttle
