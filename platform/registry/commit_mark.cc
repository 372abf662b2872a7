#include "platform/registry/commit_mark.h"

#include <sqlite3.h>

#include <atomic>
#include <cstring>

namespace platform::registry_detail {
namespace {

// The index begins with two copies of its header; a writer fills the second, then the first, so a
// reader that finds both equal has one whole header. Byte 12 is "initialised".
constexpr size_t kHeaderSize = sizeof(CommitMark);
constexpr size_t kInitialisedByte = 12;
constexpr int kIndexRegionSize = 32768;

bool InWalMode(sqlite3* db) {
  sqlite3_stmt* mode = nullptr;
  if (sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &mode, nullptr) != SQLITE_OK) return false;
  bool wal = false;
  if (sqlite3_step(mode) == SQLITE_ROW) {
    const unsigned char* text = sqlite3_column_text(mode, 0);
    wal = text && std::strcmp(reinterpret_cast<const char*>(text), "wal") == 0;
  }
  sqlite3_finalize(mode);
  return wal;
}

}  // namespace

const volatile void* WalIndexOf(sqlite3* db) {
  // Asking a connection outside WAL mode for its index would make one beside a rollback journal.
  if (!InWalMode(db)) return nullptr;
  sqlite3_file* file = nullptr;
  if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || !file || !file->pMethods ||
      file->pMethods->iVersion < 2 || !file->pMethods->xShmMap) {
    return nullptr;
  }
  // The connection has the first region mapped already: this hands out that mapping.
  volatile void* region = nullptr;
  if (file->pMethods->xShmMap(file, 0, kIndexRegionSize, 0, &region) != SQLITE_OK) return nullptr;
  return region;
}

// Other processes write this memory under their own locks; the copies are compared exactly as the
// database library's readers compare them.
__attribute__((no_sanitize("thread"))) std::optional<CommitMark> ReadCommitMark(const volatile void* wal_index) {
  if (!wal_index) return std::nullopt;
  const volatile uint8_t* bytes = static_cast<const volatile uint8_t*>(wal_index);
  CommitMark first;
  CommitMark second;
  for (size_t i = 0; i < kHeaderSize; ++i) first[i] = bytes[i];
  std::atomic_thread_fence(std::memory_order_seq_cst);
  for (size_t i = 0; i < kHeaderSize; ++i) second[i] = bytes[kHeaderSize + i];
  if (first != second || first[kInitialisedByte] == 0) return std::nullopt;
  return first;
}

}  // namespace platform::registry_detail
