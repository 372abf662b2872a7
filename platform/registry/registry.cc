#include "platform/registry/registry.h"

#include <cstring>
#include <mutex>

#include "platform/registry/registry_policy.h"
#include "platform/registry/registry_store.h"
#include "platform/core/win_error.h"

namespace platform {
using registry_detail::CheckKeyAccess;
using registry_detail::RegistryStore;
using registry_detail::ResolveKeyPath;
using registry_detail::StorePath;

// An open key: its own connection, the key's row and the rights granted when it was opened.
struct RegKey::State {
  std::unique_ptr<RegistryStore> store;
  int64_t id = 0;
  uint32_t access = 0;
  std::mutex mutex;

  // Runs `body` on the key when the handle holds `right`; 1018 once the key has been deleted.
  uint32_t Run(uint32_t right, bool write, const std::function<uint32_t()>& body) {
    if ((access & right) == 0) return kErrorAccessDenied;
    std::lock_guard<std::mutex> lock(mutex);
    return store->Transact(write, [&]() -> uint32_t {
      if (uint32_t err = store->CheckKey(id)) return err;
      return body();
    });
  }
};

namespace {

bool NamesHiveItself(WStringView path) { return path.empty() || path == u"\\"; }

}  // namespace

RegKey::RegKey() = default;
RegKey::~RegKey() = default;
RegKey::RegKey(RegKey&& other) noexcept = default;
RegKey& RegKey::operator=(RegKey&& other) noexcept = default;

void RegKey::Close() { state_.reset(); }

uint32_t RegKey::Open(Hive hive, WStringView path, uint32_t access) {
  Close();
  StorePath where;
  if (uint32_t err = ResolveKeyPath(hive, path, access, &where)) return err;
  std::unique_ptr<RegistryStore> store;
  if (uint32_t err = RegistryStore::Connect(&store)) return err;
  int64_t id = 0;
  uint32_t err = store->Transact(false, [&] { return store->FindKey(where, &id); });
  if (err == kErrorFileNotFound && hive == Hive::kCurrentUser && NamesHiveItself(path)) {
    // The user's hive always exists; the first use makes it.
    err = store->Transact(true, [&] { return store->MakeKey(where, &id); });
  }
  if (err) return err;
  if (uint32_t denied = CheckKeyAccess(where, access)) return denied;
  state_ = std::make_unique<State>();
  state_->store = std::move(store);
  state_->id = id;
  state_->access = access;
  return kErrorSuccess;
}

uint32_t RegKey::Create(Hive hive, WStringView path, uint32_t access) {
  Close();
  StorePath where;
  if (uint32_t err = ResolveKeyPath(hive, path, access, &where)) return err;
  // Making a key is a write to it, whatever rights the caller then asks for.
  uint32_t open_check = CheckKeyAccess(where, access);
  uint32_t make_check = CheckKeyAccess(where, access | kKeyCreateSubKey);
  std::unique_ptr<RegistryStore> store;
  if (uint32_t err = RegistryStore::Connect(&store)) return err;
  int64_t id = 0;
  uint32_t err = store->Transact(true, [&]() -> uint32_t {
    uint32_t found = store->FindKey(where, &id);
    if (found == kErrorSuccess) return open_check;
    if (found != kErrorFileNotFound) return found;
    return make_check ? make_check : store->MakeKey(where, &id);
  });
  if (err) return err;
  state_ = std::make_unique<State>();
  state_->store = std::move(store);
  state_->id = id;
  state_->access = access;
  return kErrorSuccess;
}

uint32_t RegKey::ReadValue(WStringView name, uint32_t* type, std::vector<uint8_t>* data) const {
  if (!state_) return kErrorInvalidHandle;
  return state_->Run(kKeyQueryValue, false, [&] { return state_->store->GetValue(state_->id, name, type, data); });
}

uint32_t RegKey::QueryValue(WStringView name, uint32_t* type, void* data, uint32_t* size) const {
  if (data && !size) return kErrorInvalidParameter;
  uint32_t stored_type = kRegNone;
  std::vector<uint8_t> bytes;
  if (uint32_t err = ReadValue(name, &stored_type, &bytes)) return err;
  if (type) *type = stored_type;
  uint32_t needed = static_cast<uint32_t>(bytes.size());
  if (data && *size < needed) {
    *size = needed;
    return kErrorMoreData;
  }
  if (data && needed) std::memcpy(data, bytes.data(), needed);
  if (size) *size = needed;
  return kErrorSuccess;
}

uint32_t RegKey::SetValue(WStringView name, uint32_t type, const void* data, uint32_t size) {
  if (!state_) return kErrorInvalidHandle;
  if (!data && size) return kErrorInvalidParameter;
  const auto* bytes = static_cast<const uint8_t*>(data);
  return state_->Run(kKeySetValue, true, [&] { return state_->store->PutValue(state_->id, name, type, bytes, size); });
}

uint32_t RegKey::DeleteValue(WStringView name) {
  if (!state_) return kErrorInvalidHandle;
  return state_->Run(kKeySetValue, true, [&] { return state_->store->RemoveValue(state_->id, name); });
}

uint32_t RegKey::EnumKey(uint32_t index, WString* name) const {
  if (!state_) return kErrorInvalidHandle;
  return state_->Run(kKeyEnumerateSubKeys, false, [&] { return state_->store->SubKeyAt(state_->id, index, name); });
}

uint32_t RegKey::EnumValue(uint32_t index, WString* name, uint32_t* type, std::vector<uint8_t>* data) const {
  if (!state_) return kErrorInvalidHandle;
  return state_->Run(kKeyQueryValue, false,
                     [&] { return state_->store->ValueAt(state_->id, index, name, type, data); });
}

namespace {

uint32_t DeleteKeyAt(Hive hive, WStringView path, uint32_t view, bool whole_tree) {
  if (NamesHiveItself(path)) return kErrorAccessDenied;
  StorePath where;
  if (uint32_t err = ResolveKeyPath(hive, path, view, &where)) return err;
  uint32_t allowed = CheckKeyAccess(where, kDeleteAccess, whole_tree);
  std::unique_ptr<RegistryStore> store;
  if (uint32_t err = RegistryStore::Connect(&store)) return err;
  return store->Transact(true, [&]() -> uint32_t {
    int64_t id = 0;
    if (uint32_t err = store->FindKey(where, &id)) return err;
    if (allowed) return allowed;
    if (!whole_tree) {
      bool has_sub_keys = false;
      if (uint32_t err = store->HasSubKeys(id, &has_sub_keys)) return err;
      if (has_sub_keys) return kErrorAccessDenied;
    }
    return store->RemoveKey(id);
  });
}

}  // namespace

uint32_t RegDeleteKey(Hive hive, WStringView path, uint32_t view) { return DeleteKeyAt(hive, path, view, false); }

uint32_t RegDeleteTree(Hive hive, WStringView path, uint32_t view) { return DeleteKeyAt(hive, path, view, true); }

}  // namespace platform
