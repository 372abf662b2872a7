// tessaro-machine reg: read, write, delete and dump the machine's registry.
#include <charconv>
#include <cstdio>
#include <optional>

#include "base/text_conv.h"
#include "platform/registry/registry.h"
#include "platform/core/win_error.h"
#include "tools/machine/command.h"

using platform::WString;

namespace machine_tool {
namespace {

using platform::Hive;
using platform::RegKey;
using Bytes = std::vector<uint8_t>;

// Also printed by Reg when it gets fewer than two arguments.
constexpr const char* kUsage =
    "  reg get HIVE KEY NAME\n"
    "  reg set HIVE KEY NAME sz|expand_sz|dword|qword|binary|TYPE-NUMBER VALUE   (binary and numbered types: hex)\n"
    "  reg delete HIVE KEY [NAME]   (a value, or the key with everything below it)\n"
    "  reg dump HIVE [KEY]\n"
    "    HIVE: HKLM, HKCU, HKCR or their HKEY_ names; NAME \"\" is the key's default value\n";

// The two accepted spellings of each hive, together with the hive value passed to RegKey.
struct HiveName { const char* short_name; const char* long_name; Hive hive; };
constexpr HiveName kHives[] = {
    {"HKLM", "HKEY_LOCAL_MACHINE", Hive::kLocalMachine},
    {"HKCU", "HKEY_CURRENT_USER", Hive::kCurrentUser},
    {"HKCR", "HKEY_CLASSES_ROOT", Hive::kClassesRoot},
};

struct TypeName { const char* name; uint32_t type; };
// The type names accepted by set and shown by dump; any type not listed here is written and shown
// as a number.
constexpr TypeName kTypes[] = {
    {"none", platform::kRegNone},   {"sz", platform::kRegSz},         {"expand_sz", platform::kRegExpandSz},
    {"binary", platform::kRegBinary}, {"dword", platform::kRegDword}, {"multi_sz", platform::kRegMultiSz},
    {"qword", platform::kRegQword},
};

// Compares after ASCII lower-casing, so "hklm" and "HKEY_Local_Machine" both match. The returned
// pointer points into the static table.
const HiveName* FindHive(const std::string& text) {
  WString folded = platform::ToLowerAscii(base::Utf8ToWide(text));
  for (const HiveName& h : kHives) {
    if (folded == platform::ToLowerAscii(base::Utf8ToWide(h.short_name)) ||
        folded == platform::ToLowerAscii(base::Utf8ToWide(h.long_name))) {
      return &h;
    }
  }
  return nullptr;
}

// "not found", "access denied" or "error N", then why when the registry says.
std::string ErrorText(const platform::Result<>& result) {
  // Known errors get a word, others print as "error N"; the result's context, when present, is
  // added in parentheses.
  std::string text;
  switch (result.error()) {
    case platform::kErrorFileNotFound: text = "not found"; break;
    case platform::kErrorAccessDenied: text = "access denied"; break;
    default: text = "error " + std::to_string(result.error());
  }
  if (!result.context().empty()) text += " (" + result.context() + ")";
  return text;
}

// A type not in kTypes prints as its decimal number.
std::string TypeText(uint32_t type) {
  for (const TypeName& t : kTypes) {
    if (t.type == type) return t.name;
  }
  return std::to_string(type);
}

template <typename T>
std::optional<T> ParseNumber(const std::string& text) {
  // "0x1F" switches to base 16 and parses "1F" as 31. "0x" alone is not stripped and fails on the
  // 'x'.
  int base = 10;
  std::string_view digits = text;
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    base = 16;
    digits.remove_prefix(2);
  }
  T value{};
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
  // Trailing characters, a value out of range (such as "4294967296" for uint32_t) or a minus sign
  // on an unsigned type all give nullopt.
  if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty()) return std::nullopt;
  return value;
}

std::optional<Bytes> ParseHex(const std::string& text) {
  // Odd lengths are rejected. An empty string gives an empty byte vector, and "0g" fails because
  // parsing stops after one character.
  if (text.size() % 2 != 0) return std::nullopt;
  Bytes out;
  for (size_t i = 0; i < text.size(); i += 2) {
    uint8_t byte = 0;
    auto [end, ec] = std::from_chars(text.data() + i, text.data() + i + 2, byte, 16);
    if (ec != std::errc() || end != text.data() + i + 2) return std::nullopt;
    out.push_back(byte);
  }
  return out;
}

// Writes the low byte first; 0x1234 with size 4 gives 34 12 00 00.
Bytes LittleEndian(uint64_t value, size_t size) {
  Bytes out;
  for (size_t i = 0; i < size; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
  return out;
}

// The value's bytes from the command line's type and text; nothing when they do not match. A type
// given by number takes raw hex, so any bytes can be stored under any type.
std::optional<Bytes> EncodeValue(uint32_t type, bool raw, const std::string& text) {
  // A type given by number always takes raw hex, whatever its value.
  if (raw) return ParseHex(text);
  switch (type) {
    case platform::kRegSz:
    case platform::kRegExpandSz: {
      WString wide = base::Utf8ToWide(text);
      Bytes out;
      // Each UTF-16 unit is stored low byte first and followed by a two-byte terminator, so "A"
      // becomes 41 00 00 00.
      for (char16_t c : wide) out.insert(out.end(), {static_cast<uint8_t>(c & 0xFF), static_cast<uint8_t>(c >> 8)});
      out.insert(out.end(), {0, 0});
      return out;
    }
    case platform::kRegDword:
      if (auto n = ParseNumber<uint32_t>(text)) return LittleEndian(*n, 4);
      return std::nullopt;
    case platform::kRegQword:
      if (auto n = ParseNumber<uint64_t>(text)) return LittleEndian(*n, 8);
      return std::nullopt;
    // Named types with no text form, namely none, binary and multi_sz, also take hex.
    default:
      return ParseHex(text);
  }
}

// Text up to the first NUL for the text types, decimal for numbers of their size, hex otherwise.
std::string FormatValue(uint32_t type, const Bytes& data) {
  if (type == platform::kRegSz || type == platform::kRegExpandSz) {
    WString text;
    // Reads whole byte pairs only, so an odd last byte is ignored, and stops at the first NUL
    // unit.
    for (size_t i = 0; i + 1 < data.size(); i += 2) {
      char16_t c = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
      if (c == 0) break;
      text.push_back(c);
    }
    return base::WideToUtf8(text);
  }
  // A size that does not match the type falls through to hex, so a 3-byte dword prints as hex.
  if ((type == platform::kRegDword && data.size() == 4) || (type == platform::kRegQword && data.size() == 8)) {
    uint64_t n = 0;
    // Reads from the last byte down; bytes 34 12 00 00 give 0x1234, which prints as 4660.
    for (size_t i = data.size(); i-- > 0;) n = (n << 8) | data[i];
    return std::to_string(n);
  }
  return base::HexEncode(data.data(), data.size());
}

// args still holds the hive word at index 0, so the key is args[1] and the value name is args[2].
int Get(const HiveName& hive, const Args& args) {
  if (args.size() != 3) return Fail("reg get needs HIVE KEY NAME");
  WString key = base::Utf8ToWide(args[1]);
  RegKey k;
  if (platform::Result<> opened = k.Open(hive.hive, key, platform::kKeyRead); !opened.ok()) {
    return Fail("key " + std::string(hive.short_name) + "\\" + args[1] + ": " + ErrorText(opened));
  }
  uint32_t type = 0;
  Bytes data;
  // The name "" reads the key's default value.
  if (platform::Result<> read = k.ReadValue(base::Utf8ToWide(args[2]), &type, &data); !read.ok()) {
    return Fail("value \"" + args[2] + "\" of " + hive.short_name + "\\" + args[1] + ": " + ErrorText(read));
  }
  std::printf("%s\n", FormatValue(type, data).c_str());
  return 0;
}

int Set(const HiveName& hive, const Args& args) {
  if (args.size() != 5) return Fail("reg set needs HIVE KEY NAME TYPE VALUE");
  std::optional<uint32_t> type;
  // Type names must match exactly and are case-sensitive; "DWORD" falls through to number parsing
  // and fails.
  for (const TypeName& t : kTypes) {
    if (args[3] == t.name) type = t.type;
  }
  bool raw = !type.has_value();
  // A numeric type such as "7" or "0x7" is stored with raw hex bytes.
  if (raw) type = ParseNumber<uint32_t>(args[3]);
  if (!type) return Fail("unknown value type: " + args[3]);
  std::optional<Bytes> data = EncodeValue(*type, raw, args[4]);
  if (!data) return Fail("not a " + TypeText(*type) + " value: " + args[4]);
  RegKey k;
  // Create opens the key or makes it. SetValue runs only when that succeeds, so both failures are
  // reported by the same message.
  platform::Result<> set = k.Create(hive.hive, base::Utf8ToWide(args[1]), platform::kKeyWrite);
  if (set.ok()) set = k.SetValue(base::Utf8ToWide(args[2]), *type, data->data(), static_cast<uint32_t>(data->size()));
  if (!set.ok()) return Fail("cannot set \"" + args[2] + "\" in " + hive.short_name + "\\" + args[1] + ": " + ErrorText(set));
  return 0;
}

// With only a key, the key and everything below it are deleted; with a name, only that value is
// deleted.
int Delete(const HiveName& hive, const Args& args) {
  if (args.size() != 2 && args.size() != 3) return Fail("reg delete needs HIVE KEY [NAME]");
  WString key = base::Utf8ToWide(args[1]);
  if (args.size() == 2) {
    if (platform::Result<> deleted = platform::RegDeleteTree(hive.hive, key); !deleted.ok()) {
      return Fail("cannot delete " + std::string(hive.short_name) + "\\" + args[1] + ": " + ErrorText(deleted));
    }
    return 0;
  }
  RegKey k;
  // The key is opened with only the set-value access, which is all DeleteValue needs.
  platform::Result<> deleted = k.Open(hive.hive, key, platform::kKeySetValue);
  if (deleted.ok()) deleted = k.DeleteValue(base::Utf8ToWide(args[2]));
  if (!deleted.ok()) {
    return Fail("cannot delete \"" + args[2] + "\" of " + hive.short_name + "\\" + args[1] + ": " + ErrorText(deleted));
  }
  return 0;
}

// Prints the key's values, then each sub-key the same way; returns the first failure met.
platform::Result<> DumpKey(Hive hive, const std::string& label, const WString& path) {
  RegKey k;
  if (platform::Result<> opened = k.Open(hive, path, platform::kKeyRead); !opened.ok()) return opened;
  std::printf("[%s]\n", label.c_str());
  WString name;
  uint32_t type = 0;
  Bytes data;
  platform::Result<> next;
  // Values are enumerated by index until the call fails; next keeps that failure for the check
  // below.
  for (uint32_t i = 0; (next = k.EnumValue(i, &name, &type, &data)).ok(); ++i) {
    std::printf("\"%s\" = %s:%s\n", base::WideToUtf8(name).c_str(), TypeText(type).c_str(),
                FormatValue(type, data).c_str());
  }
  // Only kErrorNoMoreItems counts as a normal end; any other error stops the dump.
  if (next.error() != platform::kErrorNoMoreItems) return next;
  // A blank line separates each key's values from its sub-keys' sections.
  std::printf("\n");
  for (uint32_t i = 0; (next = k.EnumKey(i, &name)).ok(); ++i) {
    // At the hive root the path is empty, so the sub-key name is used without a leading backslash.
    WString sub = path.empty() ? name : path + u"\\" + name;
    if (platform::Result<> dumped = DumpKey(hive, label + "\\" + base::WideToUtf8(name), sub); !dumped.ok())
      return dumped;
  }
  return next.error() == platform::kErrorNoMoreItems ? platform::Result<>() : next;
}

int Dump(const HiveName& hive, const Args& args) {
  if (args.size() > 2) return Fail("reg dump needs HIVE [KEY]");
  std::string key = args.size() == 2 ? args[1] : std::string();
  while (!key.empty() && key.back() == '\\') key.pop_back();
  // The label is used for the section headers and in the error message.
  std::string label = key.empty() ? hive.short_name : std::string(hive.short_name) + "\\" + key;
  if (platform::Result<> dumped = DumpKey(hive.hive, label, base::Utf8ToWide(key)); !dumped.ok()) {
    return Fail("cannot dump " + label + ": " + ErrorText(dumped));
  }
  return 0;
}

int Reg(const Args& args) {
  // The hive is checked before the sub-command, so a bad hive is reported even when the
  // sub-command is also unknown.
  if (args.size() < 2) return Fail(std::string("reg needs a sub-command and a hive:\n") + kUsage);
  const HiveName* hive = FindHive(args[1]);
  if (!hive) return Fail("unknown hive: " + args[1]);
  // rest keeps the hive word at index 0, and each handler counts it in its argument checks.
  Args rest(args.begin() + 1, args.end());
  if (args[0] == "get") return Get(*hive, rest);
  if (args[0] == "set") return Set(*hive, rest);
  if (args[0] == "delete") return Delete(*hive, rest);
  if (args[0] == "dump") return Dump(*hive, rest);
  return Fail("unknown reg sub-command: " + args[0]);
}

const bool kRegistered = RegisterCommand({"reg", kUsage, Reg});

}  // namespace
}  // namespace machine_tool
