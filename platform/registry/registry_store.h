// One connection to the machine's registry.db: keys and values as rows, names kept as given and
// matched through their folded form. SQLite in WAL mode with a busy timeout, so the processes of
// one machine root read and write it at the same time. Internal to the registry.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/registry/registry_path.h"

struct sqlite3;

namespace platform::registry_detail {

class RegistryStore {
 public:
  // Opens (and on first use lays out) registry.db of the current machine root. 1016 on failure.
  static uint32_t Connect(std::unique_ptr<RegistryStore>* out);
  ~RegistryStore();
  RegistryStore(const RegistryStore&) = delete;
  RegistryStore& operator=(const RegistryStore&) = delete;

  // Runs `body` in one transaction (a write transaction takes the write lock first); commits when
  // it returns 0, else rolls back and returns its result. SQLite failures become 1016.
  uint32_t Transact(bool write, const std::function<uint32_t()>& body);

  // The calls below run inside Transact.
  uint32_t FindKey(const StorePath& path, int64_t* id);  // 2 when missing
  uint32_t MakeKey(const StorePath& path, int64_t* id);  // creates what is missing
  uint32_t CheckKey(int64_t id);                          // 0, or 1018 once deleted
  uint32_t HasSubKeys(int64_t id, bool* any);
  uint32_t RemoveKey(int64_t id);                         // with everything below it

  uint32_t GetValue(int64_t key, WStringView name, uint32_t* type, std::vector<uint8_t>* data);
  uint32_t PutValue(int64_t key, WStringView name, uint32_t type, const uint8_t* data, uint32_t size);
  uint32_t RemoveValue(int64_t key, WStringView name);  // 2 when missing
  uint32_t SubKeyAt(int64_t key, uint32_t index, WString* name);  // 259 past the end
  uint32_t ValueAt(int64_t key, uint32_t index, WString* name, uint32_t* type, std::vector<uint8_t>* data);

 private:
  explicit RegistryStore(sqlite3* db) : db_(db) {}
  uint32_t Exec(const char* sql);
  uint32_t FindChild(int64_t parent, WStringView name, int64_t* id);

  sqlite3* db_;
};

}  // namespace platform::registry_detail
