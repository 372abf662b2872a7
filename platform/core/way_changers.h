// Who can change what a path leads to. A folder's owner can replace any entry in it, so whoever owns
// a folder on the way from "/" to a file (or a link on that way, or the file itself) can change what
// the path leads to. With root's rights, what runs for a machine root depends on who that is.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <optional>

#include "platform/core/result.h"

namespace platform {

struct Changer {
  uid_t uid = 0;
  gid_t gid = 0;  // the group of the first place found owned by that account
};

// Counts the accounts that can change paths, over one or more paths.
class WayChangers {
 public:
  // Counts the owners of every folder and link on the way from "/" to `path` (an absolute host
  // path; links are followed as the kernel follows them) and of what it leads to. Fails with 5 when
  // a place on the way lets its group or every account write to it (a folder passes when its sticky
  // bit keeps each entry to its owner), otherwise with the error of a step that cannot be looked at
  // (2 when the place is not there).
  Result<> Add(const std::filesystem::path& path);
  // Counts the owner of a place alone (an entry of a folder already counted). Fails as Add does.
  Result<> AddPlace(const std::filesystem::path& path);

  // Root when no other account was counted, the other account when one was; fails with 5 when
  // two or more were, naming the places and their owners.
  Result<Changer> Sole() const;

 private:
  Result<> Count(const struct ::stat& st, const std::filesystem::path& where);

  std::optional<Changer> other_;
  std::filesystem::path other_place_;
  std::optional<Changer> second_;  // yet another account, and its first place
  std::filesystem::path second_place_;
};

}  // namespace platform
