// Appending to files that several processes write at once, in folders another account may own:
// nothing is made or written through a link that leads out of the machine root (or, for a drive
// mapped outside the root, out of the drive's folder), and the file itself is never a link.
#pragma once

#include <filesystem>
#include <string_view>
#include <utility>

#include "platform/core/unique_fd.h"
#include "platform/core/wide_text.h"

namespace platform {

class AppendingFile {
 public:
  AppendingFile() = default;
  explicit AppendingFile(UniqueFd fd) : fd_(std::move(fd)) {}

  bool is_open() const { return fd_.valid(); }
  // One write at the file's end, so lines appended by different processes never interleave.
  // False when the write fails or is short.
  bool Append(std::string_view bytes);
  void Close();

 private:
  UniqueFd fd_;
};

// Opens <folder>\<name> for appending (created when missing, emptied first when `truncate`). The
// folder and its missing parents are made; an entry at the folder's own place that is not a folder
// (a file, or a link that leads to no folder) is removed and a folder made instead. Closed when
// the folder cannot be made, leads out of the machine through a link, or the file is a link or
// not a plain file.
AppendingFile OpenAppendingFile(WStringView folder, std::string_view name, bool truncate);

// Appends bytes in one write to a file given relative to the machine root (created when missing;
// its folder must exist). False when the file cannot be opened as above or the write is short.
bool AppendToRootFile(const std::filesystem::path& relative, std::string_view bytes);

// Appends bytes in one write to a host file (created when missing; its folder must exist) that is
// not a link and is a plain file. False otherwise, or when the write is short.
bool AppendToHostFile(const std::filesystem::path& host_path, std::string_view bytes);

}  // namespace platform
