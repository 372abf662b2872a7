// A file written piece by piece and put in place only at the end: the bytes go into a fresh
// temporary file beside the target (a random name, made exclusively, never through a link), which
// a commit syncs and renames over the target. A link planted at the target is replaced, never
// written through; until the commit the target keeps what it had. Dropped without a commit, the
// temporary file goes.
//
//   platform::Result<std::unique_ptr<platform::ReplacingFile>> file = platform::ReplacingFile::Create(path);
//   if (file.ok()) { r = (*file)->Write(bytes); ... r = (*file)->Commit(); }
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/core/result.h"

namespace platform {

class ReplacingFile {
 public:
  // `perms` are the new file's permissions; without them 0644 less the umask. Fails with the
  // Windows error: 3 when the folder is missing.
  static Result<std::unique_ptr<ReplacingFile>> Create(const std::filesystem::path& target,
                                                       std::optional<std::filesystem::perms> perms = std::nullopt);
  ~ReplacingFile();
  ReplacingFile(const ReplacingFile&) = delete;
  ReplacingFile& operator=(const ReplacingFile&) = delete;

  // Appends all of `bytes` (112 when the disk is full).
  Result<> Write(std::string_view bytes);
  // Syncs the bytes, puts the file at the target and syncs the folder; 5 when a folder stands at
  // the target. Once only; a failed commit leaves the target as it was.
  Result<> Commit();

 private:
  ReplacingFile(std::filesystem::path target, std::string temporary, int fd)
      : target_(std::move(target)), temporary_(std::move(temporary)), fd_(fd) {}

  std::filesystem::path target_;
  std::string temporary_;
  int fd_;
};

}  // namespace platform
