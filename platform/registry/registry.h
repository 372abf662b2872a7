// The machine's registry, kept in registry.db of the machine root and shared by every process of it.
// Shaped like the Windows calls: open keys are handles, every call ends with a Windows error number
// (0 success, 2 missing, 5 refused, 234 buffer too small, 259 no more items, 1016 the store failed,
// 1018 key deleted) and, where there is more to say, why ("write registry.db: disk I/O error").
// Another process's write is seen by the next call.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/core/result.h"
#include "platform/core/wide_text.h"

namespace platform {

// HKCU is the hive of machine.json's "user"; HKCR is HKLM\SOFTWARE\Classes (the same keys).
enum class Hive { kLocalMachine, kCurrentUser, kClassesRoot };

// Value types. Any other number is stored and read back as is.
enum RegType : uint32_t {
  kRegNone = 0,
  kRegSz = 1,
  kRegExpandSz = 2,
  kRegBinary = 3,
  kRegDword = 4,
  kRegMultiSz = 7,
  kRegQword = 11,
};

// Access masks, Windows's numbers. A view flag may be added to any of them; without one the key is
// seen in the 64-bit view. In the 32-bit view HKLM\SOFTWARE\X is HKLM\SOFTWARE\WOW6432Node\X.
constexpr uint32_t kKeyQueryValue = 0x0001;
constexpr uint32_t kKeySetValue = 0x0002;
constexpr uint32_t kKeyCreateSubKey = 0x0004;
constexpr uint32_t kKeyEnumerateSubKeys = 0x0008;
constexpr uint32_t kKeyNotify = 0x0010;
constexpr uint32_t kKeyCreateLink = 0x0020;
constexpr uint32_t kKeyWow64_64Key = 0x0100;
constexpr uint32_t kKeyWow64_32Key = 0x0200;
constexpr uint32_t kDeleteAccess = 0x00010000;
constexpr uint32_t kKeyRead = 0x00020019;
constexpr uint32_t kKeyWrite = 0x00020006;
constexpr uint32_t kKeyAllAccess = 0x000F003F;

// Key paths are relative to the hive, components separated by one backslash; a trailing backslash is
// allowed, a leading one or an empty component is refused (161). Key names are at most 255 units (87).
// Names are compared without regard to ASCII case and kept as first given.
//
// Opening checks rights once, as Windows does: write rights on HKLM/HKCR need an elevated process,
// and machine.json "registry_deny" rules refuse read, write or all rights on a key and its sub-keys:
//   "registry_deny": [{"hive": "HKCU", "key": "SOFTWARE\\Quillon", "access": "read"|"write"|"all"}]
// The administrator mode passes both checks. A handle's calls need the matching right (5 otherwise).
class RegKey {
 public:
  RegKey();
  ~RegKey();
  RegKey(RegKey&& other) noexcept;
  RegKey& operator=(RegKey&& other) noexcept;
  RegKey(const RegKey&) = delete;
  RegKey& operator=(const RegKey&) = delete;

  // RegOpenKeyEx. An empty path opens the hive itself. A handle stays with the machine root and the
  // registry file it was opened in; once that file is replaced or removed its calls give 1018.
  Result<> Open(Hive hive, WStringView path, uint32_t access);
  // RegCreateKeyEx: opens the key, or creates it with its missing parents.
  Result<> Create(Hive hive, WStringView path, uint32_t access);
  void Close();
  bool is_open() const { return state_ != nullptr; }

  // RegQueryValueEx. `data` null asks for type and size only; a buffer smaller than the value gives
  // 234 with `*size` set to the value's size. The empty name is the key's default value.
  Result<> QueryValue(WStringView name, uint32_t* type, void* data, uint32_t* size) const;
  // The whole value at once.
  Result<> ReadValue(WStringView name, uint32_t* type, std::vector<uint8_t>* data) const;
  // RegSetValueEx: the bytes are stored exactly as given, whatever the type says of them.
  Result<> SetValue(WStringView name, uint32_t type, const void* data, uint32_t size);
  Result<> DeleteValue(WStringView name);

  // RegEnumKeyEx / RegEnumValue: index from 0 in name order; 259 past the last one.
  Result<> EnumKey(uint32_t index, WString* name) const;
  Result<> EnumValue(uint32_t index, WString* name, uint32_t* type, std::vector<uint8_t>* data) const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// RegGetValue: opens the key for reading, reads one value whole and closes the key, in one read of
// the registry file. `view` is 0 or one of the view flags.
Result<> RegGetValue(Hive hive, WStringView path, WStringView name, uint32_t view, uint32_t* type,
                     std::vector<uint8_t>* data);

// Lays out registry.db of the machine root when it is not there yet. The machine's administrator does
// it when it makes the machine, so that programs find a registry in place, as on any Windows machine.
Result<> PrepareRegistry();

// RegDeleteKeyEx: deletes a key without sub-keys (5 while it has some) and its values.
// `view` is 0 or one of the view flags.
Result<> RegDeleteKey(Hive hive, WStringView path, uint32_t view = 0);
// RegDeleteTree: deletes the key, its values and all its sub-keys in one step.
Result<> RegDeleteTree(Hive hive, WStringView path, uint32_t view = 0);

}  // namespace platform
