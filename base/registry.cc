/*
 * Implements the reg helpers on top of the platform registry calls. Reads go through RegGetValue
 * on the 64-bit view and check the type and size before decoding. Any mismatch gives the caller's
 * fallback. Writes first open or create the key, then store REG_SZ text or little-endian REG_QWORD
 * bytes. The delete helpers treat a missing key or value as already done. DeleteKeyTree removes
 * children depth-first when a direct delete of the key fails.
 */
#include "base/registry.h"

#include <cstring>

#include "platform/core/process_env.h"
#include "platform/core/win_error.h"

namespace base {

using platform::WString;
using platform::WStringView;

namespace reg {
namespace {

using platform::RegKey;

constexpr uint32_t kView = platform::kKeyWow64_64Key;
constexpr uint32_t kReadAccess = platform::kKeyRead | kView;

// Expandable strings are accepted as text and returned as stored; GetString performs no expansion.
bool IsText(uint32_t type) { return type == platform::kRegSz || type == platform::kRegExpandSz; }

// The number when the value is a REG_QWORD of exactly 8 bytes.
bool ReadQword(Hive hive, WStringView key, WStringView name, uint64_t* number) {
  uint32_t type = platform::kRegNone;
  std::vector<uint8_t> bytes;
  if (!platform::RegGetValue(hive, key, name, kView, &type, &bytes).ok()) return false;
  if (type != platform::kRegQword || bytes.size() != 8) return false;
  uint64_t value = 0;
  // The bytes are assembled little-endian from the last byte down. For example, bytes 01 02 00 00
  // 00 00 00 00 give 0x0201.
  for (int i = 7; i >= 0; --i) value = (value << 8) | bytes[i];
  *number = value;
  return true;
}

// Opens the key for writing, creating it (and its parents) when missing. The third attempt covers a
// key that someone else created between our failed open and our failed create.
bool OpenOrCreateForWrite(Hive hive, WStringView key, RegKey* k) {
  if (k->Open(hive, key, platform::kKeyWrite).ok()) return true;
  if (k->Create(hive, key, platform::kKeyRead | platform::kKeyWrite).ok()) return true;
  return k->Open(hive, key, platform::kKeyWrite).ok();
}

}  // namespace

WString GetString(Hive hive, WStringView key, WStringView name, WStringView fallback) {
  uint32_t type = platform::kRegNone;
  std::vector<uint8_t> bytes;
  // A value must hold at least one UTF-16 unit and a whole number of them, so an odd byte count
  // gives the fallback.
  if (!platform::RegGetValue(hive, key, name, kView, &type, &bytes).ok() || !IsText(type) || bytes.size() < 2 ||
      bytes.size() % 2 != 0) {
    return WString(fallback);
  }
  WString units(bytes.size() / 2, u'\0');
  std::memcpy(units.data(), bytes.data(), bytes.size());
  // Text without a terminating NUL gives the fallback rather than a guessed end.
  if (units.back() != 0) return WString(fallback);
  // Cut at the first NUL: a value holding several strings reads as the first.
  return WString(units.c_str());
}

uint64_t GetQword(Hive hive, WStringView key, WStringView name, uint64_t fallback) {
  uint64_t number = 0;
  return ReadQword(hive, key, name, &number) ? number : fallback;
}

bool SetString(Hive hive, WStringView key, WStringView name, WStringView text) {
  RegKey k;
  if (!OpenOrCreateForWrite(hive, key, &k)) return false;
  // With both name and text empty, only the key's existence is ensured and no default value is
  // written.
  if (name.empty() && text.empty()) return true;
  WString data(text);  // with its terminating NUL
  // The size is in bytes and includes the NUL; for example, "ab" is stored as 6 bytes.
  return k.SetValue(name, platform::kRegSz, data.c_str(), static_cast<uint32_t>((data.size() + 1) * 2)).ok();
}

bool SetQword(Hive hive, WStringView key, WStringView name, uint64_t value) {
  RegKey k;
  if (!OpenOrCreateForWrite(hive, key, &k)) return false;
  uint8_t bytes[8];
  // This is the inverse of ReadQword: the least significant byte comes first, so 0x0201 becomes 01
  // 02 00 00 00 00 00 00.
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
  return k.SetValue(name, platform::kRegQword, bytes, sizeof(bytes)).ok();
}

bool HklmQwordExists(WStringView key, WStringView name) {
  uint64_t number = 0;
  return ReadQword(Hive::kLocalMachine, key, name, &number);
}

bool DeleteValue(WStringView key, const std::vector<WString>& names) {
  return DeleteValue(Hive::kCurrentUser, key, names);
}

bool DeleteValue(Hive hive, WStringView key, const std::vector<WString>& names) {
  RegKey k;
  platform::Result<> opened = k.Open(hive, key, platform::kKeyAllAccess | platform::kKeyWow64_64Key);
  // A missing key means there is nothing to delete, so it counts as success. Any other open error
  // gives false.
  if (!opened.ok()) return opened.error() == platform::kErrorFileNotFound;
  bool all_gone = true;
  for (const WString& name : names) {
    platform::Result<> deleted = k.DeleteValue(name);
    // Every name is attempted even after a failure. A value that was already absent does not count
    // as a failure.
    if (!deleted.ok() && deleted.error() != platform::kErrorFileNotFound) all_gone = false;
  }
  return all_gone;
}

bool DeleteKeyTree(Hive hive, WStringView key) {
  // A key without sub-keys goes in one call. The recursive path below runs only when this fails.
  if (platform::RegDeleteKey(hive, key).ok()) return true;
  {
    RegKey k;
    platform::Result<> opened = k.Open(hive, key, kReadAccess);
    if (!opened.ok()) return opened.error() == platform::kErrorFileNotFound;
    WString prefix(key);
    // The trailing backslash is added only when missing, so "A\\B" and "A\\B\\" both build
    // children as "A\\B\\child".
    if (prefix.empty() || prefix.back() != u'\\') prefix += u'\\';
    // Each deleted sub-key leaves the list, so the next one is always at index 0.
    WString sub;
    while (k.EnumKey(0, &sub).ok()) {
      // A child that cannot be removed stops the loop. The final delete then fails, so the whole
      // call returns false.
      if (!DeleteKeyTree(hive, prefix + sub)) break;
    }
  }
  // The enumeration handle has closed at the end of the block above, before the key itself is
  // deleted.
  return platform::RegDeleteKey(hive, key).ok();
}

}  // namespace reg

bool IsProcessElevated() { return platform::IsElevated(); }

bool IsWindows7() {
  platform::OsVersion version = platform::GetOsVersion();
  // Windows 7 reports itself as version 6.1.
  return version.major == 6 && version.minor == 1;
}

}  // namespace base
