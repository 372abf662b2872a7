// One connection to a machine's registry.db: keys and values as rows, names kept as given and
// matched through their folded form. SQLite in WAL mode with a busy timeout, so the processes of
// one machine root read and write it at the same time; every transaction sees what other
// connections committed before it began. Statements are prepared once per connection. Internal to
// the registry.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/core/result.h"
#include "platform/registry/commit_mark.h"
#include "platform/registry/registry_path.h"

struct sqlite3;
struct sqlite3_stmt;

namespace platform::registry_detail {

struct StoredValue {
  WString name;
  uint32_t type = kRegNone;
  std::vector<uint8_t> data;
};

class RegistryStore {
 public:
  // Opens (and on first use lays out) the registry file at `file`; 1016 on failure.
  static Result<std::unique_ptr<RegistryStore>> Connect(const std::string& file);
  ~RegistryStore();
  RegistryStore(const RegistryStore&) = delete;
  RegistryStore& operator=(const RegistryStore&) = delete;

  // Runs `body` in one transaction (a write transaction takes the write lock first); commits when
  // it succeeds, else rolls back and passes its failure on. SQLite failures become 1016.
  Result<> Transact(bool write, const std::function<Result<>()>& body);
  // False while a transaction is open: such a connection must not be used again.
  bool Idle() const;
  // For a connection whose file has been replaced or removed, before it closes: SQLite does not
  // fold the journal into a file that has moved, and a connection to the new file at the same
  // name would take the old journal's pages for its own. Folds them into the old file and empties
  // the journal.
  void EmptyJournal();

  // The calls below run inside Transact, except GetValue.
  Result<int64_t> FindKey(const StorePath& path);  // 2 when missing
  Result<int64_t> MakeKey(const StorePath& path);  // creates what is missing
  Result<> CheckKey(int64_t id);                   // 1018 once deleted
  Result<bool> HasSubKeys(int64_t id);
  Result<> RemoveKey(int64_t id);  // with everything below it

  // In a statement of its own, no transaction needed: 1018 once the key is deleted, 2 when the value
  // is missing; `name` left empty.
  Result<StoredValue> GetValue(int64_t key, WStringView name);
  // A value of the key at `path`, found and read in one read of the file: 2 when the key or the
  // value is missing. Outside Transact. What it found is kept until anything is committed to the
  // file, and given again without a read until then.
  Result<StoredValue> GetValueAt(const StorePath& path, WStringView name);
  Result<> PutValue(int64_t key, WStringView name, uint32_t type, const uint8_t* data, uint32_t size);
  Result<> RemoveValue(int64_t key, WStringView name);       // 2 when missing
  Result<WString> SubKeyAt(int64_t key, uint32_t index);      // 259 past the end
  Result<StoredValue> ValueAt(int64_t key, uint32_t index);   // 259 past the end

 private:
  // The statements this store runs, each prepared once.
  enum class Sql {
    kBegin, kBeginWrite, kCommit, kRollback, kUserVersion, kInsertRoot,
    kFindChild, kInsertKey, kCheckKey, kHasSubKeys, kDeleteKey,
    kGetValue, kPutValue, kDeleteValue, kSubKeyAt, kValueAt,
    kCount
  };
  class Statement;
  explicit RegistryStore(sqlite3* db) : db_(db) {}
  // The failure of the last SQLite call, in SQLite's words: "read registry.db: database is locked".
  Result<> Failure(const char* doing) const;
  Result<> Exec(const char* sql, const char* doing);
  Result<> Step(Sql sql);
  Result<> LayOut();
  Result<int64_t> FindChild(int64_t parent, WStringView name);
  Result<StoredValue> ReadValueAt(const StorePath& path, WStringView name);
  sqlite3_stmt* Prepared(Sql sql);

  sqlite3* db_;
  std::array<sqlite3_stmt*, static_cast<size_t>(Sql::kCount)> prepared_{};
  // Row ids of keys by folded path. A committed row id is never given again and a key never moves,
  // so a cached id names the same key for as long as its row exists. Ids found inside a
  // transaction join the cache only when it commits: a rolled-back id may be given again.
  std::unordered_map<std::string, int64_t> key_ids_;
  std::vector<std::pair<std::string, int64_t>> found_in_transaction_;
  // Values found by GetValueAt (none: missing), by folded path and name, as of `values_mark_`.
  const volatile void* wal_index_ = nullptr;
  std::optional<CommitMark> values_mark_;
  std::unordered_map<std::string, std::optional<StoredValue>> values_;
};

}  // namespace platform::registry_detail
