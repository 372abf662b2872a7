// What the named objects of one machine root share: the account they belong to, the machine's
// (which is the account of every process that works there, machine_account.h), and the key their
// /dev/shm names are made with. The key lives in <root>/objects/key, which only that account can
// read, so no other account can foretell an object's name and take it first.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/result.h"
#include "platform/objects/siphash.h"

namespace platform {

struct ObjectRoot {
  std::filesystem::path dir;
  uid_t account = 0;
  SipKey key{};
  // Starts the /dev/shm name of every object of the root: "tessaro.<12 hex digits>.".
  std::string prefix;
};

// The current machine root's, read (or its key made) once per process and root folder: a root made
// anew at the same path has a new key. Fails when the root or its key cannot be had, and with 5 for
// a process with root's rights in a machine that is not root's, which uses none of its objects.
[[nodiscard]] Result<std::shared_ptr<const ObjectRoot>> CurrentObjectRoot();

// True the first time it is asked for `root` in this process: the caller then sweeps the root.
bool FirstUseOfRoot(const ObjectRoot& root);

// The /dev/shm prefix of the root folder `dir` as it stands, without making a key; nothing when it
// has none (the root is gone).
std::optional<std::string> PrefixOfRootDir(const std::filesystem::path& dir);

// The /dev/shm file name of an object: the root's prefix and a keyed hash of what tells objects apart.
std::string ObjectFileName(const ObjectRoot& root, std::string_view identity);

}  // namespace platform
