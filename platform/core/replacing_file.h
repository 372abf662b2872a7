// A file written piece by piece and put in place only at the end: the bytes go into a fresh
// temporary file beside the target (a random name, made exclusively, never through a link), which
// a commit syncs and renames over the target. A link planted at the target is replaced, never
// written through; a folder that leads out of the machine through a link is refused
// (machine_folder.h), and the folder judged is the one written in. Until the commit the target
// keeps what it had. Dropped without a commit, the temporary file goes.
//
//   platform::Result<std::unique_ptr<platform::ReplacingFile>> file = platform::ReplacingFile::Create(path);
//   if (file.ok()) { r = (*file)->Write(bytes); ... r = (*file)->Commit(); }
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/result.h"
#include "platform/core/unique_fd.h"

namespace platform {

class ReplacingFile {
 public:
  // `perms` are the new file's permissions; without them 0644 less the umask. Fails with the
  // Windows error: 3 when the folder is missing, 5 when it leads out of the machine.
  static Result<std::unique_ptr<ReplacingFile>> Create(const std::filesystem::path& target,
                                                       std::optional<std::filesystem::perms> perms = std::nullopt);
  // The same for the entry `name` of a folder the caller opened and judged itself; the folder is
  // used as it is (a copy of its descriptor is kept).
  static Result<std::unique_ptr<ReplacingFile>> CreateIn(const UniqueFd& folder, const std::string& name,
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
  static Result<std::unique_ptr<ReplacingFile>> MakeIn(const std::filesystem::path& target, UniqueFd folder,
                                                       std::optional<std::filesystem::perms> perms);
  ReplacingFile(std::filesystem::path target, UniqueFd folder, std::string temporary, int fd)
      : target_(std::move(target)), folder_(std::move(folder)), temporary_(std::move(temporary)), fd_(fd) {}

  std::filesystem::path target_;
  UniqueFd folder_;        // the target's folder as judged; the names below are in it
  std::string temporary_;  // a name in folder_
  int fd_;
};

}  // namespace platform
