// Who can change what a path leads to. A folder's owner can replace any entry in it, so whoever owns
// a folder on the way from "/" to a file (or a link on that way, or the file itself) can change what
// the path leads to. With root's rights, what runs for a machine root depends on who that is.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <optional>

#include "platform/core/result.h"

namespace platform {

// Counts the accounts that can change paths, over one or more paths.
class WayChangers {
 public:
  // Counts the owners of every folder and link on the way from "/" to `path` (an absolute host
  // path; links are followed as the kernel follows them) and of what it leads to, and gives the
  // place it leads to: every step that is there as the kernel resolves it, with no link, "." or ".."
  // left, then the steps not there yet by name. What is not there yet counts as the folder it would
  // be made in, which must be one no account but its owner may add entries to (a sticky bit does
  // not help: anyone may make the name first). Fails with 5 when a place on the way lets its group
  // or every account write to it (a folder passes when its sticky bit keeps each entry to its
  // owner), otherwise with the error of a step that cannot be looked at.
  Result<std::filesystem::path> Add(const std::filesystem::path& path);

  // Root when no other account was counted, the other account when one was; fails with 5 when
  // two or more were, naming the places and their owners.
  Result<uid_t> Sole() const;

 private:
  Result<> Count(const struct ::stat& st, const std::filesystem::path& where);

  std::optional<uid_t> other_;
  std::filesystem::path other_place_;
  std::optional<uid_t> second_;  // yet another account, and its first place
  std::filesystem::path second_place_;
};

// Whether accounts other than a folder's owner may add entries to it, sticky or not.
bool OthersMayAddTo(const struct ::stat& folder);

}  // namespace platform
