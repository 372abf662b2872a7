#include "platform/registry/registry_store.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "platform/core/unique_fd.h"
#include "platform/core/win_error.h"

namespace platform::registry_detail {
namespace {

constexpr int kBusyTimeoutMs = 10000;
constexpr int kLayoutVersion = 1;
constexpr size_t kMaxCachedKeyIds = 512;
constexpr size_t kMaxCachedValues = 512;

// Names are stored as big-endian UTF-16 bytes: exact for any unit sequence, and byte order is
// code-unit order, so enumeration sorts by name.
std::string NameBytes(WStringView name) {
  std::string bytes;
  bytes.reserve(name.size() * 2);
  for (char16_t c : name) {
    bytes.push_back(static_cast<char>(c >> 8));
    bytes.push_back(static_cast<char>(c & 0xFF));
  }
  return bytes;
}

WString NameFromBytes(const void* blob, int size) {
  const auto* p = static_cast<const unsigned char*>(blob);
  WString name;
  for (int i = 0; i + 1 < size; i += 2) name.push_back(static_cast<char16_t>((p[i] << 8) | p[i + 1]));
  return name;
}

// A key's place as one text: its root and its folded components (no component holds a backslash).
std::string PathKey(const StorePath& path) {
  WString joined;
  for (const WString& part : path.components) joined += u'\\' + ToLowerAscii(part);
  return std::to_string(path.root) + NameBytes(joined);
}

struct SqlText {
  const char* text;
  const char* doing;  // what a failure says it was doing to registry.db
};

// In the order of RegistryStore::Sql.
constexpr SqlText kSql[] = {
    {"BEGIN", "begin reading"},
    {"BEGIN IMMEDIATE", "begin writing"},
    {"COMMIT", "commit to"},
    {"ROLLBACK", "roll back"},
    {"PRAGMA user_version", "read"},
    {"INSERT INTO keys(id, parent, name, folded) VALUES(?, NULL, ?, ?)", "lay out"},
    {"SELECT id FROM keys WHERE parent = ? AND folded = ?", "read"},
    {"INSERT INTO keys(parent, name, folded) VALUES(?, ?, ?)", "write"},
    {"SELECT 1 FROM keys WHERE id = ?", "read"},
    {"SELECT 1 FROM keys WHERE parent = ? LIMIT 1", "read"},
    {"DELETE FROM keys WHERE id = ?", "write"},
    // One row while the key lives: the value's type and data, or NULLs when it has no such value.
    {"SELECT v.type, v.data FROM keys k LEFT JOIN vals v ON v.key = k.id AND v.folded = ? WHERE k.id = ?", "read"},
    // A value written again keeps the name it was first given, as a key does.
    {"INSERT INTO vals(key, name, folded, type, data) VALUES(?, ?, ?, ?, ?) "
     "ON CONFLICT(key, folded) DO UPDATE SET type = excluded.type, data = excluded.data",
     "write"},
    {"DELETE FROM vals WHERE key = ? AND folded = ?", "write"},
    {"SELECT name FROM keys WHERE parent = ? ORDER BY folded LIMIT 1 OFFSET ?", "read"},
    {"SELECT name, type, data FROM vals WHERE key = ? ORDER BY folded LIMIT 1 OFFSET ?", "read"},
};

constexpr const char* kLayout = R"sql(
CREATE TABLE keys(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  parent INTEGER REFERENCES keys(id) ON DELETE CASCADE,
  name BLOB NOT NULL,
  folded BLOB NOT NULL,
  UNIQUE(parent, folded));
CREATE TABLE vals(
  key INTEGER NOT NULL REFERENCES keys(id) ON DELETE CASCADE,
  name BLOB NOT NULL,
  folded BLOB NOT NULL,
  type INTEGER NOT NULL,
  data BLOB NOT NULL,
  PRIMARY KEY(key, folded)) WITHOUT ROWID;
)sql";

}  // namespace

// A prepared statement lent for one use: bound, stepped, then reset when it goes out of scope, so no
// statement keeps a read transaction (and an old view of the file) open between calls.
class RegistryStore::Statement {
 public:
  Statement(RegistryStore& store, Sql sql) : stmt_(store.Prepared(sql)), ok_(stmt_ != nullptr) {}
  ~Statement() {
    if (stmt_) {
      sqlite3_reset(stmt_);
      sqlite3_clear_bindings(stmt_);
    }
  }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& Int(int64_t v) {
    ok_ = ok_ && sqlite3_bind_int64(stmt_, ++arg_, v) == SQLITE_OK;
    return *this;
  }
  // Never binds NULL: an empty blob stays an empty blob.
  Statement& Blob(const void* data, size_t size) {
    ok_ = ok_ && sqlite3_bind_blob(stmt_, ++arg_, size ? data : "", static_cast<int>(size), SQLITE_TRANSIENT) == SQLITE_OK;
    return *this;
  }
  Statement& Blob(const std::string& bytes) { return Blob(bytes.data(), bytes.size()); }

  // SQLITE_ROW, SQLITE_DONE or an error.
  int Step() { return ok_ ? sqlite3_step(stmt_) : SQLITE_ERROR; }

  int64_t ColumnInt(int i) { return sqlite3_column_int64(stmt_, i); }
  bool ColumnIsNull(int i) { return sqlite3_column_type(stmt_, i) == SQLITE_NULL; }
  WString ColumnName(int i) { return NameFromBytes(sqlite3_column_blob(stmt_, i), sqlite3_column_bytes(stmt_, i)); }
  std::vector<uint8_t> ColumnBytes(int i) {
    const auto* p = static_cast<const uint8_t*>(sqlite3_column_blob(stmt_, i));
    int size = sqlite3_column_bytes(stmt_, i);
    return p ? std::vector<uint8_t>(p, p + size) : std::vector<uint8_t>();
  }

 private:
  sqlite3_stmt* stmt_;
  int arg_ = 0;
  bool ok_;
};

Result<std::unique_ptr<RegistryStore>> RegistryStore::Connect(const std::string& file) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  std::unique_ptr<RegistryStore> store(new RegistryStore(db));
  if (rc != SQLITE_OK) return store->Failure("open");
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  RETURN_IF_FAILED(store->Exec("PRAGMA foreign_keys=ON; PRAGMA synchronous=NORMAL", "open"));
  RETURN_IF_FAILED(store->LayOut());
  store->wal_index_ = WalIndexOf(db);
  return store;
}

RegistryStore::~RegistryStore() {
  for (sqlite3_stmt* stmt : prepared_) sqlite3_finalize(stmt);
  sqlite3_close_v2(db_);
}

Result<> RegistryStore::Failure(const char* doing) const {
  return Result<>::Failure(kErrorRegistryIoFailed, std::string(doing) + " registry.db: " + sqlite3_errmsg(db_));
}

sqlite3_stmt* RegistryStore::Prepared(Sql sql) {
  static_assert(std::size(kSql) == static_cast<size_t>(Sql::kCount));
  sqlite3_stmt*& stmt = prepared_[static_cast<size_t>(sql)];
  if (!stmt) sqlite3_prepare_v3(db_, kSql[static_cast<size_t>(sql)].text, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
  return stmt;
}

Result<> RegistryStore::Exec(const char* sql, const char* doing) {
  return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK ? Result<>() : Failure(doing);
}

Result<> RegistryStore::Step(Sql sql) {
  Statement statement(*this, sql);
  return statement.Step() == SQLITE_DONE ? Result<>() : Failure(kSql[static_cast<size_t>(sql)].doing);
}

// The first connection to a new file lays it out; the others wait for it and find it done.
Result<> RegistryStore::LayOut() {
  auto layout_version = [&]() -> Result<int64_t> {
    Statement read(*this, Sql::kUserVersion);
    if (read.Step() != SQLITE_ROW) return Failure("read");
    return read.ColumnInt(0);
  };
  Result<int64_t> version = layout_version();
  if (!version.ok() || *version == kLayoutVersion) return std::move(version).status();

  // Switching a new file to WAL needs it to itself for a moment, and SQLite does not wait for that
  // through the busy timeout: retry while other first connections hold it.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
  while (true) {
    int rc = sqlite3_exec(db_, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) break;
    if ((rc & 0xFF) != SQLITE_BUSY || std::chrono::steady_clock::now() > give_up) return Failure("switch to WAL");
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return Transact(true, [&]() -> Result<> {
    Result<int64_t> current = layout_version();
    if (!current.ok() || *current == kLayoutVersion) return std::move(current).status();
    if (*current != 0) {
      return Result<>::Failure(kErrorRegistryIoFailed,
                               "registry.db has layout " + std::to_string(*current) + ", which this program does not know");
    }
    RETURN_IF_FAILED(Exec(kLayout, "lay out"));
    for (auto [id, name] : {std::pair{kMachineRoot, u"HKEY_LOCAL_MACHINE"}, std::pair{kUsersRoot, u"HKEY_USERS"}}) {
      Statement root(*this, Sql::kInsertRoot);
      if (root.Int(id).Blob(NameBytes(name)).Blob(NameBytes(ToLowerAscii(name))).Step() != SQLITE_DONE) return Failure("lay out");
    }
    return Exec(("PRAGMA user_version=" + std::to_string(kLayoutVersion)).c_str(), "lay out");
  });
}

bool RegistryStore::Idle() const { return sqlite3_get_autocommit(db_) != 0; }

void RegistryStore::EmptyJournal() {
  sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
}

Result<> RegistryStore::Transact(bool write, const std::function<Result<>()>& body) {
  found_in_transaction_.clear();
  RETURN_IF_FAILED(Step(write ? Sql::kBeginWrite : Sql::kBegin));
  Result<> result = body();
  if (result.ok()) result = Step(Sql::kCommit);
  if (result.ok()) {
    if (key_ids_.size() + found_in_transaction_.size() > kMaxCachedKeyIds) key_ids_.clear();
    for (auto& [path, id] : found_in_transaction_) key_ids_[std::move(path)] = id;
  } else if (!Idle()) {
    // A failed roll-back leaves the connection busy, and the pool then closes it.
    (void)Step(Sql::kRollback);
  }
  found_in_transaction_.clear();
  return result;
}

Result<int64_t> RegistryStore::FindChild(int64_t parent, WStringView name) {
  Statement find(*this, Sql::kFindChild);
  int rc = find.Int(parent).Blob(NameBytes(ToLowerAscii(name))).Step();
  if (rc == SQLITE_ROW) return find.ColumnInt(0);
  return rc == SQLITE_DONE ? Result<>::Failure(kErrorFileNotFound) : Failure("read");
}

Result<int64_t> RegistryStore::FindKey(const StorePath& path) {
  if (path.components.empty()) return path.root;  // the stored roots are never deleted
  std::string place = PathKey(path);
  if (auto cached = key_ids_.find(place); cached != key_ids_.end()) {
    Result<> present = CheckKey(cached->second);
    if (present.ok()) return cached->second;
    if (present.error() != kErrorKeyDeleted) return present;
    key_ids_.erase(cached);
  }
  int64_t at = path.root;
  for (const WString& part : path.components) {
    Result<int64_t> child = FindChild(at, part);
    RETURN_IF_FAILED(child);
    at = *child;
  }
  found_in_transaction_.emplace_back(std::move(place), at);
  return at;
}

Result<int64_t> RegistryStore::MakeKey(const StorePath& path) {
  int64_t at = path.root;
  for (const WString& part : path.components) {
    Result<int64_t> child = FindChild(at, part);
    if (child.ok()) {
      at = *child;
      continue;
    }
    if (child.error() != kErrorFileNotFound) return child;
    Statement insert(*this, Sql::kInsertKey);
    if (insert.Int(at).Blob(NameBytes(part)).Blob(NameBytes(ToLowerAscii(part))).Step() != SQLITE_DONE) return Failure("write");
    at = sqlite3_last_insert_rowid(db_);
  }
  if (!path.components.empty()) found_in_transaction_.emplace_back(PathKey(path), at);
  return at;
}

Result<> RegistryStore::CheckKey(int64_t id) {
  Statement check(*this, Sql::kCheckKey);
  int rc = check.Int(id).Step();
  if (rc == SQLITE_ROW) return {};
  return rc == SQLITE_DONE ? Result<>::Failure(kErrorKeyDeleted) : Failure("read");
}

Result<bool> RegistryStore::HasSubKeys(int64_t id) {
  Statement first(*this, Sql::kHasSubKeys);
  int rc = first.Int(id).Step();
  if (rc == SQLITE_ROW || rc == SQLITE_DONE) return rc == SQLITE_ROW;
  return Failure("read");
}

Result<> RegistryStore::RemoveKey(int64_t id) {
  // The foreign keys cascade to the values and every key below.
  Statement remove(*this, Sql::kDeleteKey);
  return remove.Int(id).Step() == SQLITE_DONE ? Result<>() : Failure("write");
}

Result<StoredValue> RegistryStore::GetValue(int64_t key, WStringView name) {
  Statement get(*this, Sql::kGetValue);
  int rc = get.Blob(NameBytes(ToLowerAscii(name))).Int(key).Step();
  if (rc != SQLITE_ROW) return rc == SQLITE_DONE ? Result<>::Failure(kErrorKeyDeleted) : Failure("read");
  if (get.ColumnIsNull(0)) return Result<>::Failure(kErrorFileNotFound);
  return StoredValue{{}, static_cast<uint32_t>(get.ColumnInt(0)), get.ColumnBytes(1)};
}

Result<StoredValue> RegistryStore::GetValueAt(const StorePath& path, WStringView name) {
  // The mark is taken before the read: a commit that slips in between only makes the kept value
  // newer than its mark, and the next look sees the mark moved.
  const std::optional<CommitMark> mark = ReadCommitMark(wal_index_);
  if (!mark || mark != values_mark_ || values_.size() >= kMaxCachedValues) values_.clear();
  values_mark_ = mark;
  const std::string key = PathKey(path);
  std::string place = std::to_string(key.size()) + ':' + key + NameBytes(ToLowerAscii(name));
  if (auto kept = values_.find(place); kept != values_.end()) {
    if (!kept->second) return Result<>::Failure(kErrorFileNotFound);
    return *kept->second;
  }
  Result<StoredValue> value = ReadValueAt(path, name);
  if (mark && (value.ok() || value.error() == kErrorFileNotFound)) {
    values_.emplace(std::move(place), value.ok() ? std::optional<StoredValue>(*value) : std::nullopt);
  }
  return value;
}

Result<StoredValue> RegistryStore::ReadValueAt(const StorePath& path, WStringView name) {
  // With the key's id known, the value's one statement also sees whether the key still lives.
  if (auto cached = key_ids_.find(PathKey(path)); cached != key_ids_.end()) {
    Result<StoredValue> value = GetValue(cached->second, name);
    if (value.ok() || value.error() != kErrorKeyDeleted) return value;
    key_ids_.erase(cached);
  }
  // A missing value still ends the read as a success, so that the key's id is kept.
  std::optional<Result<StoredValue>> value;
  Result<> read = Transact(false, [&]() -> Result<> {
    ASSIGN_OR_RETURN(int64_t id, FindKey(path));
    value.emplace(GetValue(id, name));
    return value->ok() || value->error() == kErrorFileNotFound ? Result<>() : value->status();
  });
  RETURN_IF_FAILED(read);
  return std::move(*value);
}

Result<> RegistryStore::PutValue(int64_t key, WStringView name, uint32_t type, const uint8_t* data, uint32_t size) {
  Statement put(*this, Sql::kPutValue);
  int rc = put.Int(key).Blob(NameBytes(name)).Blob(NameBytes(ToLowerAscii(name))).Int(type).Blob(data, size).Step();
  return rc == SQLITE_DONE ? Result<>() : Failure("write");
}

Result<> RegistryStore::RemoveValue(int64_t key, WStringView name) {
  Statement remove(*this, Sql::kDeleteValue);
  if (remove.Int(key).Blob(NameBytes(ToLowerAscii(name))).Step() != SQLITE_DONE) return Failure("write");
  return sqlite3_changes(db_) > 0 ? Result<>() : Result<>::Failure(kErrorFileNotFound);
}

Result<WString> RegistryStore::SubKeyAt(int64_t key, uint32_t index) {
  Statement at(*this, Sql::kSubKeyAt);
  int rc = at.Int(key).Int(index).Step();
  if (rc != SQLITE_ROW) return rc == SQLITE_DONE ? Result<>::Failure(kErrorNoMoreItems) : Failure("read");
  return at.ColumnName(0);
}

Result<StoredValue> RegistryStore::ValueAt(int64_t key, uint32_t index) {
  Statement at(*this, Sql::kValueAt);
  int rc = at.Int(key).Int(index).Step();
  if (rc != SQLITE_ROW) return rc == SQLITE_DONE ? Result<>::Failure(kErrorNoMoreItems) : Failure("read");
  return StoredValue{at.ColumnName(0), static_cast<uint32_t>(at.ColumnInt(1)), at.ColumnBytes(2)};
}

}  // namespace platform::registry_detail
