/*
 * Implements registry keys and one-shot calls over a shared store. Each call resolves the hive and
 * path against one look at the machine description, checks access by the registry policy, borrows
 * a store connection and works inside a store transaction. Open and Create keep the key's file,
 * row id and asked rights in State; later calls borrow through State, which tests the call's right
 * against those bits and, for Run, confirms the key still exists first.
 */
#include "platform/registry/registry.h"

#include <cstring>
#include <functional>

#include "platform/core/machine_root.h"
#include "platform/core/win_error.h"
#include "platform/registry/registry_policy.h"
#include "platform/registry/registry_pool.h"
#include "platform/registry/registry_store.h"

namespace platform {
using registry_detail::BorrowStore;
using registry_detail::CheckKeyAccess;
using registry_detail::RegistryStore;
using registry_detail::ResolveKeyPath;
using registry_detail::StoredValue;
using registry_detail::StoreFile;
using registry_detail::StoreLease;
using registry_detail::StorePath;

// An open key: the registry file it lives in, its row and the rights granted when it was opened.
// Each call borrows a connection of its own, so one handle may serve several threads at once.
struct RegKey::State {
  StoreFile file;
  int64_t id = 0;
  // The rights asked for at open; later calls test against these bits and do not consult the
  // policy again.
  uint32_t access = 0;

  // A connection for a call that needs `right`.
  Result<StoreLease> Borrow(uint32_t right) const {
    // Any shared bit passes the test, so a right made of several bits needs only one of them in
    // access.
    if ((access & right) == 0) return Result<>::Failure(kErrorAccessDenied, "the key was opened without that right");
    return BorrowStore(file);
  }

  // Runs `body` on the key when the handle holds `right`; 1018 once the key has been deleted.
  Result<> Run(uint32_t right, bool write, const std::function<Result<>(RegistryStore&)>& body) const {
    ASSIGN_OR_RETURN(StoreLease lease, Borrow(right));
    RegistryStore& store = lease.store();
    // The existence check and the body run in the same transaction.
    return store.Transact(write, [&]() -> Result<> {
      RETURN_IF_FAILED(store.CheckKey(id));
      return body(store);
    });
  }
};

namespace {

// An empty path and a lone backslash both name the hive's root key.
bool NamesHiveItself(WStringView path) { return path.empty() || path == u"\\"; }

// Each call looks at machine.json once: the user it names and its rules come from that one look.
using MachineRef = std::shared_ptr<const Machine>;

Result<> Resolve(Hive hive, WStringView path, uint32_t access, const Machine& machine, StorePath* where) {
  uint32_t err = ResolveKeyPath(hive, path, access, machine, where);
  return err == kErrorSuccess ? Result<>() : Result<>::Failure(err);
}

}  // namespace

RegKey::RegKey() = default;
RegKey::~RegKey() = default;
RegKey::RegKey(RegKey&& other) noexcept = default;
RegKey& RegKey::operator=(RegKey&& other) noexcept = default;

void RegKey::Close() { state_.reset(); }

Result<> RegKey::Open(Hive hive, WStringView path, uint32_t access) {
  // Closing first leaves a failed Open with a closed handle rather than one still naming its
  // earlier key.
  Close();
  const MachineRef machine = MachineDescription();
  StorePath where;
  RETURN_IF_FAILED(Resolve(hive, path, access, *machine, &where));
  ASSIGN_OR_RETURN(StoreLease lease, BorrowStore());
  RegistryStore& store = lease.store();
  int64_t id = 0;
  Result<> found = store.Transact(false, [&] { return store.FindKey(where).Into(&id); });
  // For example Open(kCurrentUser, u"") on a fresh machine: FindKey fails with file-not-found, so
  // a write transaction makes the hive's key; a missing sub-key of HKCU still fails.
  if (found.error() == kErrorFileNotFound && hive == Hive::kCurrentUser && NamesHiveItself(path)) {
    // The user's hive always exists; the first use makes it.
    found = store.Transact(true, [&] { return store.MakeKey(where).Into(&id); });
  }
  RETURN_IF_FAILED(found);
  // Checked only after the key is found, so a missing key reports not-found rather than a refusal.
  RETURN_IF_FAILED(CheckKeyAccess(where, access, *machine));
  state_ = std::make_unique<State>(State{lease.file(), id, access});
  return {};
}

Result<> RegKey::Create(Hive hive, WStringView path, uint32_t access) {
  Close();
  const MachineRef machine = MachineDescription();
  StorePath where;
  RETURN_IF_FAILED(Resolve(hive, path, access, *machine, &where));
  // Making a key is a write to it, whatever rights the caller then asks for.
  Result<> open_check = CheckKeyAccess(where, access, *machine);
  // Both checks run before the transaction but count only inside it: open_check when the key
  // exists, make_check (the asked rights plus kKeyCreateSubKey) when it must be made, so a caller
  // refused creation can still open an existing key.
  Result<> make_check = CheckKeyAccess(where, access | kKeyCreateSubKey, *machine);
  ASSIGN_OR_RETURN(StoreLease lease, BorrowStore());
  RegistryStore& store = lease.store();
  int64_t id = 0;
  // The lookup and the making share one write transaction.
  Result<> made = store.Transact(true, [&]() -> Result<> {
    Result<int64_t> found = store.FindKey(where);
    if (found.ok()) {
      id = *found;
      return open_check;
    }
    if (found.error() != kErrorFileNotFound) return std::move(found).status();
    RETURN_IF_FAILED(make_check);
    return store.MakeKey(where).Into(&id);
  });
  RETURN_IF_FAILED(made);
  state_ = std::make_unique<State>(State{lease.file(), id, access});
  return {};
}

Result<> RegKey::ReadValue(WStringView name, uint32_t* type, std::vector<uint8_t>* data) const {
  if (!state_) return Result<>::Failure(kErrorInvalidHandle);
  // The product's most frequent call: one statement, which also sees whether the key still lives.
  ASSIGN_OR_RETURN(StoreLease lease, state_->Borrow(kKeyQueryValue));
  ASSIGN_OR_RETURN(StoredValue value, lease.store().GetValue(state_->id, name));
  *type = value.type;
  *data = std::move(value.data);
  return {};
}

Result<> RegKey::QueryValue(WStringView name, uint32_t* type, void* data, uint32_t* size) const {
  // Data without size is refused; otherwise type, data and size may each be null, and a null data
  // with a size just reports the length needed.
  if (data && !size) return Result<>::Failure(kErrorInvalidParameter);
  uint32_t stored_type = kRegNone;
  std::vector<uint8_t> bytes;
  RETURN_IF_FAILED(ReadValue(name, &stored_type, &bytes));
  if (type) *type = stored_type;
  uint32_t needed = static_cast<uint32_t>(bytes.size());
  // For a 12-byte value and *size 8: *size becomes 12, nothing is copied and kErrorMoreData comes
  // back; with *size 16, 12 bytes are copied and *size becomes 12.
  if (data && *size < needed) {
    *size = needed;
    return Result<>::Failure(kErrorMoreData);
  }
  if (data && needed) std::memcpy(data, bytes.data(), needed);
  if (size) *size = needed;
  return {};
}

Result<> RegKey::SetValue(WStringView name, uint32_t type, const void* data, uint32_t size) {
  if (!state_) return Result<>::Failure(kErrorInvalidHandle);
  if (!data && size) return Result<>::Failure(kErrorInvalidParameter);
  const auto* bytes = static_cast<const uint8_t*>(data);
  return state_->Run(kKeySetValue, true,
                     [&](RegistryStore& store) { return store.PutValue(state_->id, name, type, bytes, size); });
}

Result<> RegKey::DeleteValue(WStringView name) {
  if (!state_) return Result<>::Failure(kErrorInvalidHandle);
  return state_->Run(kKeySetValue, true, [&](RegistryStore& store) { return store.RemoveValue(state_->id, name); });
}

Result<> RegKey::EnumKey(uint32_t index, WString* name) const {
  if (!state_) return Result<>::Failure(kErrorInvalidHandle);
  return state_->Run(kKeyEnumerateSubKeys, false,
                     [&](RegistryStore& store) { return store.SubKeyAt(state_->id, index).Into(name); });
}

Result<> RegKey::EnumValue(uint32_t index, WString* name, uint32_t* type, std::vector<uint8_t>* data) const {
  if (!state_) return Result<>::Failure(kErrorInvalidHandle);
  return state_->Run(kKeyQueryValue, false, [&](RegistryStore& store) -> Result<> {
    ASSIGN_OR_RETURN(StoredValue value, store.ValueAt(state_->id, index));
    *name = std::move(value.name);
    *type = value.type;
    *data = std::move(value.data);
    return {};
  });
}

// Borrows a store connection and drops it at once, keeping only whether the borrow succeeded.
Result<> PrepareRegistry() { return BorrowStore().status(); }

Result<> RegGetValue(Hive hive, WStringView path, WStringView name, uint32_t view, uint32_t* type,
                     std::vector<uint8_t>* data) {
  // The view bits travel with the read rights into resolution and the access check.
  const uint32_t access = kKeyRead | view;
  const MachineRef machine = MachineDescription();
  StorePath where;
  RETURN_IF_FAILED(Resolve(hive, path, access, *machine, &where));
  // The user's hive made at first use, and a refusal, which an open gives only for a key that
  // exists, take the open's own way.
  if (NamesHiveItself(path) || !CheckKeyAccess(where, access, *machine).ok()) {
    RegKey key;
    RETURN_IF_FAILED(key.Open(hive, path, access));
    return key.ReadValue(name, type, data);
  }
  // Without a handle: the value is looked up by path in one call, with no key row kept.
  ASSIGN_OR_RETURN(StoreLease lease, BorrowStore());
  ASSIGN_OR_RETURN(StoredValue value, lease.store().GetValueAt(where, name));
  *type = value.type;
  *data = std::move(value.data);
  return {};
}

namespace {

Result<> DeleteKeyAt(Hive hive, WStringView path, uint32_t view, bool whole_tree) {
  if (NamesHiveItself(path)) return Result<>::Failure(kErrorAccessDenied, "a hive cannot be deleted");
  const MachineRef machine = MachineDescription();
  StorePath where;
  RETURN_IF_FAILED(Resolve(hive, path, view, *machine, &where));
  // Computed before the transaction but applied after FindKey, so a missing key reports not-found
  // first.
  Result<> allowed = CheckKeyAccess(where, kDeleteAccess, *machine, whole_tree);
  ASSIGN_OR_RETURN(StoreLease lease, BorrowStore());
  RegistryStore& store = lease.store();
  return store.Transact(true, [&]() -> Result<> {
    ASSIGN_OR_RETURN(int64_t id, store.FindKey(where));
    RETURN_IF_FAILED(allowed);
    if (!whole_tree) {
      ASSIGN_OR_RETURN(bool has_sub_keys, store.HasSubKeys(id));
      // Only RegDeleteKey makes this test; RegDeleteTree passes whole_tree and goes straight to
      // RemoveKey.
      if (has_sub_keys) return Result<>::Failure(kErrorAccessDenied, "the key has sub-keys");
    }
    return store.RemoveKey(id);
  });
}

}  // namespace

Result<> RegDeleteKey(Hive hive, WStringView path, uint32_t view) { return DeleteKeyAt(hive, path, view, false); }

Result<> RegDeleteTree(Hive hive, WStringView path, uint32_t view) { return DeleteKeyAt(hive, path, view, true); }

}  // namespace platform
