#include "platform/registry/registry_store.h"

#include <sqlite3.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/core/machine_root.h"
#include "platform/core/win_error.h"

namespace platform::registry_detail {
namespace {

constexpr int kBusyTimeoutMs = 10000;
constexpr int kLayoutVersion = 1;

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

class Statement {
 public:
  Statement(sqlite3* db, const char* sql) { ok_ = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) == SQLITE_OK; }
  ~Statement() { sqlite3_finalize(stmt_); }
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
  WString ColumnName(int i) { return NameFromBytes(sqlite3_column_blob(stmt_, i), sqlite3_column_bytes(stmt_, i)); }
  std::vector<uint8_t> ColumnBytes(int i) {
    const auto* p = static_cast<const uint8_t*>(sqlite3_column_blob(stmt_, i));
    int size = sqlite3_column_bytes(stmt_, i);
    return p ? std::vector<uint8_t>(p, p + size) : std::vector<uint8_t>();
  }

 private:
  sqlite3_stmt* stmt_ = nullptr;
  int arg_ = 0;
  bool ok_ = false;
};

uint32_t Done(int rc) { return rc == SQLITE_DONE ? kErrorSuccess : kErrorRegistryIoFailed; }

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

// Switching a new file to WAL needs it to itself for a moment, and SQLite does not wait for that
// through the busy timeout: retry while other first connections hold it.
uint32_t SwitchToWal(sqlite3* db) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
  while (true) {
    int rc = sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) return kErrorSuccess;
    if ((rc & 0xFF) != SQLITE_BUSY || std::chrono::steady_clock::now() > give_up) return kErrorRegistryIoFailed;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace

uint32_t RegistryStore::Connect(std::unique_ptr<RegistryStore>* out) {
  std::string file = (MachineRootDir() / "registry.db").string();
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  std::unique_ptr<RegistryStore> store(new RegistryStore(db));
  if (rc != SQLITE_OK) return kErrorRegistryIoFailed;
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  if (store->Exec("PRAGMA foreign_keys=ON; PRAGMA synchronous=NORMAL")) return kErrorRegistryIoFailed;

  // The first connection to a new file lays it out; the others wait for it and find it done.
  auto layout_version = [&](int* version) {
    Statement read(db, "PRAGMA user_version");
    if (read.Step() != SQLITE_ROW) return kErrorRegistryIoFailed;
    *version = static_cast<int>(read.ColumnInt(0));
    return kErrorSuccess;
  };
  int version = 0;
  if (layout_version(&version)) return kErrorRegistryIoFailed;
  if (version != kLayoutVersion) {
    if (SwitchToWal(db)) return kErrorRegistryIoFailed;
    uint32_t err = store->Transact(true, [&]() -> uint32_t {
      if (uint32_t e = layout_version(&version)) return e;
      if (version == kLayoutVersion) return kErrorSuccess;
      if (version != 0) return kErrorRegistryIoFailed;  // a layout this program does not know
      if (uint32_t e = store->Exec(kLayout)) return e;
      for (auto [id, name] : {std::pair{kMachineRoot, u"HKEY_LOCAL_MACHINE"}, std::pair{kUsersRoot, u"HKEY_USERS"}}) {
        Statement root(db, "INSERT INTO keys(id, parent, name, folded) VALUES(?, NULL, ?, ?)");
        if (Done(root.Int(id).Blob(NameBytes(name)).Blob(NameBytes(ToLowerAscii(name))).Step())) return kErrorRegistryIoFailed;
      }
      return store->Exec(("PRAGMA user_version=" + std::to_string(kLayoutVersion)).c_str());
    });
    if (err) return err;
  }
  *out = std::move(store);
  return kErrorSuccess;
}

RegistryStore::~RegistryStore() { sqlite3_close_v2(db_); }

uint32_t RegistryStore::Exec(const char* sql) {
  return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK ? kErrorSuccess : kErrorRegistryIoFailed;
}

uint32_t RegistryStore::Transact(bool write, const std::function<uint32_t()>& body) {
  if (Exec(write ? "BEGIN IMMEDIATE" : "BEGIN")) return kErrorRegistryIoFailed;
  uint32_t result = body();
  if (result == kErrorSuccess && Exec("COMMIT") == kErrorSuccess) return kErrorSuccess;
  if (!sqlite3_get_autocommit(db_)) Exec("ROLLBACK");
  return result == kErrorSuccess ? kErrorRegistryIoFailed : result;
}

uint32_t RegistryStore::FindChild(int64_t parent, WStringView name, int64_t* id) {
  Statement find(db_, "SELECT id FROM keys WHERE parent = ? AND folded = ?");
  int rc = find.Int(parent).Blob(NameBytes(ToLowerAscii(name))).Step();
  if (rc == SQLITE_ROW) {
    *id = find.ColumnInt(0);
    return kErrorSuccess;
  }
  return rc == SQLITE_DONE ? kErrorFileNotFound : kErrorRegistryIoFailed;
}

uint32_t RegistryStore::FindKey(const StorePath& path, int64_t* id) {
  int64_t at = path.root;
  for (const WString& part : path.components) {
    if (uint32_t err = FindChild(at, part, &at)) return err;
  }
  *id = at;
  return kErrorSuccess;
}

uint32_t RegistryStore::MakeKey(const StorePath& path, int64_t* id) {
  int64_t at = path.root;
  for (const WString& part : path.components) {
    uint32_t err = FindChild(at, part, &at);
    if (err == kErrorFileNotFound) {
      Statement insert(db_, "INSERT INTO keys(parent, name, folded) VALUES(?, ?, ?)");
      if (Done(insert.Int(at).Blob(NameBytes(part)).Blob(NameBytes(ToLowerAscii(part))).Step())) return kErrorRegistryIoFailed;
      at = sqlite3_last_insert_rowid(db_);
    } else if (err) {
      return err;
    }
  }
  *id = at;
  return kErrorSuccess;
}

uint32_t RegistryStore::CheckKey(int64_t id) {
  Statement check(db_, "SELECT 1 FROM keys WHERE id = ?");
  int rc = check.Int(id).Step();
  if (rc == SQLITE_ROW) return kErrorSuccess;
  return rc == SQLITE_DONE ? kErrorKeyDeleted : kErrorRegistryIoFailed;
}

uint32_t RegistryStore::HasSubKeys(int64_t id, bool* any) {
  Statement first(db_, "SELECT 1 FROM keys WHERE parent = ? LIMIT 1");
  int rc = first.Int(id).Step();
  *any = rc == SQLITE_ROW;
  return rc == SQLITE_ROW || rc == SQLITE_DONE ? kErrorSuccess : kErrorRegistryIoFailed;
}

uint32_t RegistryStore::RemoveKey(int64_t id) {
  // The foreign keys cascade to the values and every key below.
  return Done(Statement(db_, "DELETE FROM keys WHERE id = ?").Int(id).Step());
}

uint32_t RegistryStore::GetValue(int64_t key, WStringView name, uint32_t* type, std::vector<uint8_t>* data) {
  Statement get(db_, "SELECT type, data FROM vals WHERE key = ? AND folded = ?");
  int rc = get.Int(key).Blob(NameBytes(ToLowerAscii(name))).Step();
  if (rc != SQLITE_ROW) return rc == SQLITE_DONE ? kErrorFileNotFound : kErrorRegistryIoFailed;
  *type = static_cast<uint32_t>(get.ColumnInt(0));
  *data = get.ColumnBytes(1);
  return kErrorSuccess;
}

uint32_t RegistryStore::PutValue(int64_t key, WStringView name, uint32_t type, const uint8_t* data, uint32_t size) {
  // A value written again keeps the name it was first given, as a key does.
  Statement put(db_,
                "INSERT INTO vals(key, name, folded, type, data) VALUES(?, ?, ?, ?, ?) "
                "ON CONFLICT(key, folded) DO UPDATE SET type = excluded.type, data = excluded.data");
  return Done(put.Int(key).Blob(NameBytes(name)).Blob(NameBytes(ToLowerAscii(name))).Int(type).Blob(data, size).Step());
}

uint32_t RegistryStore::RemoveValue(int64_t key, WStringView name) {
  Statement remove(db_, "DELETE FROM vals WHERE key = ? AND folded = ?");
  if (Done(remove.Int(key).Blob(NameBytes(ToLowerAscii(name))).Step())) return kErrorRegistryIoFailed;
  return sqlite3_changes(db_) > 0 ? kErrorSuccess : kErrorFileNotFound;
}

uint32_t RegistryStore::SubKeyAt(int64_t key, uint32_t index, WString* name) {
  Statement at(db_, "SELECT name FROM keys WHERE parent = ? ORDER BY folded LIMIT 1 OFFSET ?");
  int rc = at.Int(key).Int(index).Step();
  if (rc != SQLITE_ROW) return rc == SQLITE_DONE ? kErrorNoMoreItems : kErrorRegistryIoFailed;
  *name = at.ColumnName(0);
  return kErrorSuccess;
}

uint32_t RegistryStore::ValueAt(int64_t key, uint32_t index, WString* name, uint32_t* type, std::vector<uint8_t>* data) {
  Statement at(db_, "SELECT name, type, data FROM vals WHERE key = ? ORDER BY folded LIMIT 1 OFFSET ?");
  int rc = at.Int(key).Int(index).Step();
  if (rc != SQLITE_ROW) return rc == SQLITE_DONE ? kErrorNoMoreItems : kErrorRegistryIoFailed;
  *name = at.ColumnName(0);
  *type = static_cast<uint32_t>(at.ColumnInt(1));
  *data = at.ColumnBytes(2);
  return kErrorSuccess;
}

}  // namespace platform::registry_detail
