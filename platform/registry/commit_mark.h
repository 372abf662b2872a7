// Whether anything was committed to a registry file since an earlier look, seen without a lock or a
// system call: in WAL mode every commit, by any connection of any process, rewrites the header of
// the file's shared WAL index before it returns, and the header never comes back to an earlier
// state. Internal to the registry.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

struct sqlite3;

namespace platform::registry_detail {

// The header as one commit left it.
using CommitMark = std::array<uint8_t, 48>;

// The connection's WAL index, once it has read its file in WAL mode; null otherwise.
const volatile void* WalIndexOf(sqlite3* db);

// The mark of the last commit; none while a commit is rewriting the header or before the index is
// laid out.
std::optional<CommitMark> ReadCommitMark(const volatile void* wal_index);

}  // namespace platform::registry_detail
