// The process's connections to registry.db files, kept open between calls: opening one costs a
// few hundred microseconds, and in WAL mode a held connection still sees every other process's
// commit at its next transaction. A call borrows a connection for its own use and gives it back.
//
// Connections are kept per file as it is now: the machine root's registry.db and the identity
// (device and inode) of the file there. A file replaced or removed has another identity or none,
// so its connections are closed, before a new one opens, rather than reused. While a thread holds the
// machine's description (MachineDescriptionHold), the file is identified once for the hold. A forked child never
// uses its parent's connections: it closes its copies and opens its own. Internal to the registry.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/core/result.h"
#include "platform/registry/registry_store.h"

namespace platform::registry_detail {

// A registry file as it was when a connection (or a key handle) was opened on it.
struct StoreFile {
  std::string path;
  uint64_t device = 0;
  uint64_t inode = 0;
};

// One borrowed connection; it goes back to the pool when the lease ends.
class StoreLease {
 public:
  StoreLease(StoreFile file, std::unique_ptr<RegistryStore> store, uint64_t generation);
  ~StoreLease();
  StoreLease(StoreLease&&) noexcept = default;
  StoreLease& operator=(StoreLease&&) = delete;
  StoreLease(const StoreLease&) = delete;
  StoreLease& operator=(const StoreLease&) = delete;

  RegistryStore& store() { return *store_; }
  const StoreFile& file() const { return file_; }

 private:
  StoreFile file_;
  std::unique_ptr<RegistryStore> store_;
  uint64_t generation_;
};

// A connection to registry.db of the current machine root (made and laid out when missing).
Result<StoreLease> BorrowStore();
// A connection to the file a key handle was opened on: 1018 when that file has since been replaced
// or removed, since the handle's key went with it.
Result<StoreLease> BorrowStore(const StoreFile& file);

// How many connections this process has opened (a forked child counts on from its parent's
// number). Tests use it to see that a connection is reused, and that a child opens its own.
uint64_t ConnectionsOpened();

}  // namespace platform::registry_detail
