/*
 * Exercises the emulated registry store kept under a temporary machine root: case-insensitive
 * names, byte-exact values, QueryValue sizing, path checks, handle rights, enumeration order,
 * deletion, the 32-bit view, the classes-root alias, and the user, elevation and deny settings
 * taken from the machine description. Each test builds a fixture whose TempMachineRoot is
 * described as elevated, then may change that description with DescribeMachine between calls.
 * PutRaw and GetRaw write and read typed raw bytes, while RegKey, RegDeleteKey and RegDeleteTree
 * are driven directly. The last test forks writer processes and checks that every write from every
 * writer survives.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "platform/core/admin_mode.h"
#include "platform/registry/registry.h"
#include "platform/core/win_error.h"
#include "tests/support/child_process.h"
#include "tests/support/registry_values.h"
#include "tests/support/temp_machine_root.h"

using namespace platform;
using testing_support::Bytes;
using testing_support::GetRaw;
using testing_support::LittleEndian;
using testing_support::PutRaw;
using testing_support::Utf16Le;

namespace {

// The key most tests write under; several tests reach it again through other spellings to prove
// that names match without regard to case.
constexpr char16_t kProductKey[] = u"SOFTWARE\\Quillon\\Tessaro";

// Scoped switch: administrator mode is on from construction to the end of the enclosing scope, and
// the destructor turns it off even when an ASSERT returns early, so the next test never starts in
// administrator mode.
struct AdministratorModeOn {
  AdministratorModeOn() { SetAdministratorMode(true); }
  ~AdministratorModeOn() { SetAdministratorMode(false); }
};

// Collects subkey names by index until EnumKey stops succeeding. A failed Open is only a non-fatal
// EXPECT; the loop then stops at index 0 on the unopened handle and the list comes back empty.
std::vector<WString> SubKeys(Hive hive, WStringView path) {
  RegKey key;
  EXPECT_EQ(key.Open(hive, path, kKeyRead).error(), kErrorSuccess) << Utf16ToUtf8(path);
  std::vector<WString> names;
  WString name;
  for (uint32_t i = 0; key.EnumKey(i, &name).error() == kErrorSuccess; ++i) names.push_back(name);
  return names;
}

// view is OR-ed into the read access, so callers can ask for a key through the 32-bit or 64-bit
// view; the default 0 adds no view flag.
bool KeyExists(Hive hive, WStringView path, uint32_t view = 0) {
  RegKey key;
  return key.Open(hive, path, kKeyRead | view).error() == kErrorSuccess;
}

// Each test gets a fresh machine root whose process is elevated unless the test says otherwise.
class RegistryStore : public ::testing::Test {
 protected:
  void SetUp() override { root.DescribeMachine({{"elevated", true}}); }
  testing_support::TempMachineRoot root;
};

}  // namespace

TEST_F(RegistryStore, NamesMatchWithoutRegardToCaseAndKeepTheirFirstSpelling) {
  ASSERT_EQ(PutRaw(Hive::kLocalMachine, kProductKey, u"ChannelId", kRegQword, LittleEndian(5, 8)), kErrorSuccess);
  // A second key under a differently spelled parent must join the existing second-level key, not
  // make a new one: SOFTWARE is later shown to hold just one child.
  ASSERT_EQ(PutRaw(Hive::kLocalMachine, u"software\\QUILLON\\Other", u"x", kRegDword, LittleEndian(1, 4)), kErrorSuccess);
  // Written again under another spelling: new data, first name.
  ASSERT_EQ(PutRaw(Hive::kLocalMachine, u"SOFTWARE\\quillon\\tessaro", u"CHANNELID", kRegQword, LittleEndian(7, 8)),
            kErrorSuccess);

  uint32_t type = 0;
  Bytes data;
  // Read back through a third spelling. Data 7 from the second write, not 5, shows the second
  // write replaced the value rather than adding one beside it.
  ASSERT_EQ(GetRaw(Hive::kLocalMachine, u"software\\quillon\\TESSARO", u"channelid", &type, &data), kErrorSuccess);
  EXPECT_EQ(type, kRegQword);
  EXPECT_EQ(data, LittleEndian(7, 8));

  // The listed name is the spelling of the first write, not the lower-case spelling used for the
  // sibling key.
  EXPECT_EQ(SubKeys(Hive::kLocalMachine, u"SOFTWARE"), std::vector<WString>{u"Quillon"});
  // Subkeys come back in name order, each in the spelling it was first made with.
  EXPECT_EQ(SubKeys(Hive::kLocalMachine, u"SOFTWARE\\Quillon"), (std::vector<WString>{u"Other", u"Tessaro"}));
  RegKey key;
  ASSERT_EQ(key.Open(Hive::kLocalMachine, kProductKey, kKeyRead).error(), kErrorSuccess);
  WString name;
  // Index 0 is the only value in the key; its name keeps the first spelling although the rewrite
  // used all capitals.
  ASSERT_EQ(key.EnumValue(0, &name, &type, &data).error(), kErrorSuccess);
  EXPECT_EQ(name, u"ChannelId");
}

TEST_F(RegistryStore, ValuesComeBackByteForByte) {
  struct Case { const char16_t* name; uint32_t type; Bytes data; };
  // The cases include strings with no terminator, an odd byte count, embedded nuls, empty binary
  // data, a QWORD only four bytes long and a type number no constant names: the store must keep
  // type and bytes exactly as given, without checking one against the other. The empty name is the
  // key's default value.
  const Case cases[] = {
      {u"text", kRegSz, Utf16Le(u"C:\\Program Files\\\u5B89\u88C5")},
      {u"no terminator", kRegSz, Utf16Le(u"abc", false)},
      {u"odd length", kRegSz, {0x61, 0x00, 0x62}},
      {u"embedded nul", kRegSz, {0x61, 0, 0, 0, 0x62, 0, 0, 0}},
      {u"expand", kRegExpandSz, Utf16Le(u"%TEMP%\\x")},
      {u"empty binary", kRegBinary, {}},
      {u"binary", kRegBinary, {0x00, 0xFF, 0x10}},
      {u"dword", kRegDword, LittleEndian(0xDEADBEEF, 4)},
      {u"qword", kRegQword, LittleEndian(0x0102030405060708ull, 8)},
      {u"short qword", kRegQword, LittleEndian(9, 4)},
      {u"multi", kRegMultiSz, {0x61, 0, 0, 0, 0x62, 0, 0, 0, 0, 0}},
      {u"none", kRegNone, {1, 2}},
      {u"unknown type", 0x12345, {7}},
      {u"", kRegSz, Utf16Le(u"the default value")},
  };
  // Every value is written before any is read, so each read also proves that later writes into the
  // same key left earlier values untouched.
  for (const Case& c : cases) {
    ASSERT_EQ(PutRaw(Hive::kCurrentUser, kProductKey, c.name, c.type, c.data), kErrorSuccess) << Utf16ToUtf8(c.name);
  }
  for (const Case& c : cases) {
    uint32_t type = 0;
    // The buffer starts with one stray byte, so the empty-binary case only passes if GetRaw
    // replaces the buffer contents instead of leaving them as they were.
    Bytes data{0xEE};
    ASSERT_EQ(GetRaw(Hive::kCurrentUser, kProductKey, c.name, &type, &data), kErrorSuccess) << Utf16ToUtf8(c.name);
    EXPECT_EQ(type, c.type) << Utf16ToUtf8(c.name);
    EXPECT_EQ(data, c.data) << Utf16ToUtf8(c.name);
  }
}

TEST_F(RegistryStore, QueryValueGivesSizeAloneOrMoreDataForASmallBuffer) {
  const Bytes text = Utf16Le(u"Tessaro");  // 16 bytes
  ASSERT_EQ(PutRaw(Hive::kCurrentUser, kProductKey, u"Name", kRegSz, text), kErrorSuccess);
  RegKey key;
  // Adding the 64-bit view flag still finds the key in the user hive; only machine paths are moved
  // by a view.
  ASSERT_EQ(key.Open(Hive::kCurrentUser, kProductKey, kKeyRead | kKeyWow64_64Key).error(), kErrorSuccess);

  uint32_t type = 0, size = 0;
  // A null data pointer asks for type and size alone; this succeeds and reports all 16 bytes.
  ASSERT_EQ(key.QueryValue(u"Name", &type, nullptr, &size).error(), kErrorSuccess);
  EXPECT_EQ(type, kRegSz);
  EXPECT_EQ(size, text.size());

  // One byte short: the call reports kErrorMoreData, yet still fills in the full size and the type
  // so the caller can size a second try.
  Bytes buffer(text.size() - 1, 0xAA);
  size = static_cast<uint32_t>(buffer.size());
  type = 0;
  EXPECT_EQ(key.QueryValue(u"Name", &type, buffer.data(), &size).error(), kErrorMoreData);
  EXPECT_EQ(size, text.size());
  EXPECT_EQ(type, kRegSz);

  // Four spare bytes filled with 0xAA; a null type pointer is accepted, and size shrinks from 20
  // to the 16 bytes actually written.
  buffer.assign(text.size() + 4, 0xAA);
  size = static_cast<uint32_t>(buffer.size());
  ASSERT_EQ(key.QueryValue(u"Name", nullptr, buffer.data(), &size).error(), kErrorSuccess);
  EXPECT_EQ(size, text.size());
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + size), text);
  EXPECT_EQ(buffer[size], 0xAA);  // nothing written past the value

  EXPECT_EQ(key.QueryValue(u"Missing", &type, nullptr, &size).error(), kErrorFileNotFound);
  EXPECT_EQ(key.QueryValue(u"", &type, nullptr, &size).error(), kErrorFileNotFound);  // no default value yet
  // A null size pointer is refused even when a buffer is given, since the call could not know how
  // much room there is.
  EXPECT_EQ(key.QueryValue(u"Name", &type, buffer.data(), nullptr).error(), kErrorInvalidParameter);
}

TEST_F(RegistryStore, KeyPathsAndMissingKeys) {
  ASSERT_EQ(PutRaw(Hive::kCurrentUser, u"A\\B\\C", u"v", kRegDword, LittleEndian(1, 4)), kErrorSuccess);
  struct Case { WString path; uint32_t open; };
  // 255 characters is the longest key name accepted. The 256-character name fails as an invalid
  // parameter although no such key exists, while the 255-character one is reported as simply
  // missing.
  const WString too_long(256, u'k');
  const WString longest(255, u'k');
  // A single trailing backslash is tolerated, but a leading one or an empty component between two
  // backslashes is a bad pathname; the empty path opens the hive root.
  const Case cases[] = {
      {u"A\\B\\C", kErrorSuccess},
      {u"A\\B", kErrorSuccess},  // parents were made by the write
      {u"A\\B\\C\\", kErrorSuccess},
      {u"", kErrorSuccess},  // the hive itself
      {u"A\\X", kErrorFileNotFound},
      {u"\\A\\B", kErrorBadPathname},
      {u"A\\\\B", kErrorBadPathname},
      {u"A\\" + too_long, kErrorInvalidParameter},
      {u"A\\" + longest, kErrorFileNotFound},
  };
  for (const Case& c : cases) {
    RegKey key;
    EXPECT_EQ(key.Open(Hive::kCurrentUser, c.path, kKeyRead).error(), c.open) << Utf16ToUtf8(c.path);
    // A failed Open must leave the handle closed, not half open.
    EXPECT_EQ(key.is_open(), c.open == kErrorSuccess);
  }
  RegKey key;
  EXPECT_EQ(key.Create(Hive::kCurrentUser, u"A\\" + too_long, kKeyWrite).error(), kErrorInvalidParameter);
  // The same length limit holds for Create, which then makes the 255-character key.
  EXPECT_EQ(key.Create(Hive::kCurrentUser, u"A\\" + longest, kKeyWrite).error(), kErrorSuccess);
}

TEST_F(RegistryStore, HandleRightsLimitItsCalls) {
  ASSERT_EQ(PutRaw(Hive::kCurrentUser, kProductKey, u"v", kRegDword, LittleEndian(1, 4)), kErrorSuccess);
  const Bytes one = LittleEndian(1, 4);
  uint32_t type = 0;
  Bytes data;
  WString name;

  RegKey reader;
  ASSERT_EQ(reader.Open(Hive::kCurrentUser, kProductKey, kKeyRead).error(), kErrorSuccess);
  // A read-only handle may read but may neither set nor delete a value.
  EXPECT_EQ(reader.SetValue(u"v", kRegDword, one.data(), 4).error(), kErrorAccessDenied);
  EXPECT_EQ(reader.DeleteValue(u"v").error(), kErrorAccessDenied);
  EXPECT_EQ(reader.ReadValue(u"v", &type, &data).error(), kErrorSuccess);

  RegKey writer;
  ASSERT_EQ(writer.Open(Hive::kCurrentUser, kProductKey, kKeyWrite).error(), kErrorSuccess);
  // A write-only handle may set values but may not read them or enumerate keys or values.
  EXPECT_EQ(writer.ReadValue(u"v", &type, &data).error(), kErrorAccessDenied);
  EXPECT_EQ(writer.EnumKey(0, &name).error(), kErrorAccessDenied);
  EXPECT_EQ(writer.EnumValue(0, &name, &type, &data).error(), kErrorAccessDenied);
  EXPECT_EQ(writer.SetValue(u"v", kRegDword, one.data(), 4).error(), kErrorSuccess);

  RegKey closed;
  // A default-constructed handle and a closed one both give kErrorInvalidHandle rather than access
  // denied.
  EXPECT_EQ(closed.ReadValue(u"v", &type, &data).error(), kErrorInvalidHandle);
  reader.Close();
  EXPECT_EQ(reader.EnumKey(0, &name).error(), kErrorInvalidHandle);
}

TEST_F(RegistryStore, EnumeratesByIndexInNameOrder) {
  // Subkeys are made out of order and in mixed case, so the listing below must sort them.
  for (const char16_t* sub : {u"beta", u"Alpha", u"gamma"}) {
    RegKey key;
    ASSERT_EQ(key.Create(Hive::kCurrentUser, WString(kProductKey) + u"\\" + sub, kKeyWrite).error(), kErrorSuccess);
  }
  // The empty name adds the default value among the named ones.
  for (const char16_t* value : {u"Zed", u"", u"mid"}) {
    ASSERT_EQ(PutRaw(Hive::kCurrentUser, kProductKey, value, kRegDword, LittleEndian(1, 4)), kErrorSuccess);
  }
  EXPECT_EQ(SubKeys(Hive::kCurrentUser, kProductKey), (std::vector<WString>{u"Alpha", u"beta", u"gamma"}));

  RegKey key;
  ASSERT_EQ(key.Open(Hive::kCurrentUser, kProductKey, kKeyRead).error(), kErrorSuccess);
  std::vector<WString> values;
  WString name;
  uint32_t type = 0;
  Bytes data;
  uint32_t i = 0;
  for (; key.EnumValue(i, &name, &type, &data).error() == kErrorSuccess; ++i) values.push_back(name);
  // The default value's empty name sorts first, and "mid" before "Zed" shows the order ignores
  // case: by plain code units 'Z' would sort before 'm'.
  EXPECT_EQ(values, (std::vector<WString>{u"", u"mid", u"Zed"}));
  // The index one past the last value, and index 3 among three subkeys, report kErrorNoMoreItems
  // rather than another error.
  EXPECT_EQ(key.EnumValue(i, &name, &type, &data).error(), kErrorNoMoreItems);
  EXPECT_EQ(key.EnumKey(3, &name).error(), kErrorNoMoreItems);

  RegKey leaf;
  ASSERT_EQ(leaf.Open(Hive::kCurrentUser, WString(kProductKey) + u"\\Alpha", kKeyRead).error(), kErrorSuccess);
  // A key without subkeys answers kErrorNoMoreItems at index 0.
  EXPECT_EQ(leaf.EnumKey(0, &name).error(), kErrorNoMoreItems);
}

TEST_F(RegistryStore, DeleteKeyRefusesAKeyWithSubKeysAndDeleteTreeTakesAll) {
  const WString top = u"SOFTWARE\\Quillon";
  // Writing at the deepest path makes every missing parent on the way.
  ASSERT_EQ(PutRaw(Hive::kCurrentUser, top + u"\\Tessaro\\Env\\Deep", u"v", kRegDword, LittleEndian(1, 4)), kErrorSuccess);
  ASSERT_EQ(PutRaw(Hive::kCurrentUser, top + u"\\Tessaro", u"v", kRegDword, LittleEndian(1, 4)), kErrorSuccess);
  ASSERT_EQ(PutRaw(Hive::kCurrentUser, top + u"\\Other", u"v", kRegDword, LittleEndian(1, 4)), kErrorSuccess);

  // A key that still has a subkey is refused with kErrorAccessDenied, not with an error of its
  // own.
  EXPECT_EQ(RegDeleteKey(Hive::kCurrentUser, top + u"\\Tessaro\\Env").error(), kErrorAccessDenied);
  // The path is matched without regard to case, as elsewhere.
  EXPECT_EQ(RegDeleteKey(Hive::kCurrentUser, top + u"\\tessaro\\env\\DEEP").error(), kErrorSuccess);
  EXPECT_EQ(RegDeleteKey(Hive::kCurrentUser, top + u"\\Tessaro\\Env\\Deep").error(), kErrorFileNotFound);
  // With Deep gone, Env has no subkeys left and can be deleted.
  EXPECT_EQ(RegDeleteKey(Hive::kCurrentUser, top + u"\\Tessaro\\Env").error(), kErrorSuccess);
  // The hive root itself can never be deleted.
  EXPECT_EQ(RegDeleteKey(Hive::kCurrentUser, u"").error(), kErrorAccessDenied);

  ASSERT_EQ(PutRaw(Hive::kCurrentUser, top + u"\\Tessaro\\A\\B\\C", u"v", kRegDword, LittleEndian(1, 4)), kErrorSuccess);
  // DeleteTree removes the key with its whole subtree; the sibling Other stays.
  EXPECT_EQ(RegDeleteTree(Hive::kCurrentUser, top + u"\\Tessaro").error(), kErrorSuccess);
  EXPECT_FALSE(KeyExists(Hive::kCurrentUser, top + u"\\Tessaro"));
  EXPECT_EQ(SubKeys(Hive::kCurrentUser, top), std::vector<WString>{u"Other"});
  EXPECT_EQ(RegDeleteTree(Hive::kCurrentUser, top + u"\\Tessaro").error(), kErrorFileNotFound);

  // The values went with their keys: the same path made again starts empty.
  RegKey again;
  // Create with only read access still makes the missing keys, here in the user hive of an
  // elevated process.
  ASSERT_EQ(again.Create(Hive::kCurrentUser, top + u"\\Tessaro\\A\\B\\C", kKeyRead).error(), kErrorSuccess);
  uint32_t type = 0;
  Bytes data;
  EXPECT_EQ(again.ReadValue(u"v", &type, &data).error(), kErrorFileNotFound);
}

TEST_F(RegistryStore, AHandleToADeletedKeyStaysDeleted) {
  ASSERT_EQ(PutRaw(Hive::kCurrentUser, kProductKey, u"v", kRegDword, LittleEndian(1, 4)), kErrorSuccess);
  RegKey key;
  // The handle is opened before the delete, with all rights, so any refusal below comes from the
  // deletion.
  ASSERT_EQ(key.Open(Hive::kCurrentUser, kProductKey, kKeyAllAccess).error(), kErrorSuccess);
  ASSERT_EQ(RegDeleteKey(Hive::kCurrentUser, kProductKey).error(), kErrorSuccess);
  // Even once a key of the same name exists again.
  ASSERT_EQ(PutRaw(Hive::kCurrentUser, kProductKey, u"v", kRegDword, LittleEndian(2, 4)), kErrorSuccess);
  uint32_t type = 0;
  Bytes data;
  const Bytes one = LittleEndian(1, 4);
  // The handle stays bound to the key it opened rather than following its path to the new key, so
  // both reads and writes report kErrorKeyDeleted.
  EXPECT_EQ(key.ReadValue(u"v", &type, &data).error(), kErrorKeyDeleted);
  EXPECT_EQ(key.SetValue(u"v", kRegDword, one.data(), 4).error(), kErrorKeyDeleted);
}

TEST_F(RegistryStore, WritesOfAnotherHandleAreSeenAtOnce) {
  RegKey reader, writer;
  // Create with write access makes the key; the reader is opened only afterwards.
  ASSERT_EQ(writer.Create(Hive::kCurrentUser, kProductKey, kKeyWrite).error(), kErrorSuccess);
  ASSERT_EQ(reader.Open(Hive::kCurrentUser, kProductKey, kKeyRead).error(), kErrorSuccess);
  uint32_t type = 0;
  Bytes data;
  EXPECT_EQ(reader.ReadValue(u"v", &type, &data).error(), kErrorFileNotFound);
  const Bytes five = LittleEndian(5, 8);
  ASSERT_EQ(writer.SetValue(u"v", kRegQword, five.data(), 8).error(), kErrorSuccess);
  // The reader sees the writer's value at once, with no reopening or flushing.
  ASSERT_EQ(reader.ReadValue(u"v", &type, &data).error(), kErrorSuccess);
  EXPECT_EQ(data, five);
  // Deleting by a differently cased name removes "v"; a second delete finds nothing.
  ASSERT_EQ(writer.DeleteValue(u"V").error(), kErrorSuccess);
  EXPECT_EQ(writer.DeleteValue(u"v").error(), kErrorFileNotFound);
  EXPECT_EQ(reader.ReadValue(u"v", &type, &data).error(), kErrorFileNotFound);
}

TEST_F(RegistryStore, MachineWritesNeedElevationUserWritesDoNot) {
  // The machine key is written while elevated; elevation is then taken away in the description.
  ASSERT_EQ(PutRaw(Hive::kLocalMachine, kProductKey, u"v", kRegDword, LittleEndian(1, 4)), kErrorSuccess);
  root.DescribeMachine({{"elevated", false}});

  RegKey key;
  // Opening an existing machine key with write or all rights is refused.
  EXPECT_EQ(key.Open(Hive::kLocalMachine, kProductKey, kKeyWrite).error(), kErrorAccessDenied);
  EXPECT_EQ(key.Open(Hive::kLocalMachine, kProductKey, kKeyAllAccess).error(), kErrorAccessDenied);
  // Create of a key that does not exist yet is refused even with read access only, because it
  // would make a key.
  EXPECT_EQ(key.Create(Hive::kLocalMachine, WString(kProductKey) + u"\\New", kKeyWrite).error(), kErrorAccessDenied);
  EXPECT_EQ(key.Create(Hive::kLocalMachine, WString(kProductKey) + u"\\New", kKeyRead).error(), kErrorAccessDenied);
  // Creating under the classes root is refused too, since it writes into the machine hive.
  EXPECT_EQ(key.Create(Hive::kClassesRoot, u"tessaro", kKeyWrite).error(), kErrorAccessDenied);
  EXPECT_EQ(RegDeleteKey(Hive::kLocalMachine, kProductKey).error(), kErrorAccessDenied);
  EXPECT_EQ(RegDeleteTree(Hive::kLocalMachine, u"SOFTWARE").error(), kErrorAccessDenied);
  EXPECT_TRUE(KeyExists(Hive::kLocalMachine, kProductKey));
  // Reading, and opening an existing key for reading through Create, stay open to everyone.
  EXPECT_EQ(key.Create(Hive::kLocalMachine, kProductKey, kKeyRead).error(), kErrorSuccess);
  uint32_t type = 0;
  Bytes data;
  EXPECT_EQ(key.ReadValue(u"v", &type, &data).error(), kErrorSuccess);

  // The user hive takes writes and deletes without elevation.
  EXPECT_EQ(PutRaw(Hive::kCurrentUser, kProductKey, u"v", kRegDword, LittleEndian(1, 4)), kErrorSuccess);
  EXPECT_EQ(RegDeleteTree(Hive::kCurrentUser, kProductKey).error(), kErrorSuccess);

  // Administrator mode lets machine writes and deletes through although the description still says
  // not elevated.
  AdministratorModeOn administrator;
  EXPECT_EQ(PutRaw(Hive::kLocalMachine, kProductKey, u"v", kRegDword, LittleEndian(2, 4)), kErrorSuccess);
  EXPECT_EQ(RegDeleteTree(Hive::kLocalMachine, kProductKey).error(), kErrorSuccess);
}

TEST_F(RegistryStore, DenyRulesRefuseRightsOnAKeyAndItsSubKeys) {
  const WString key = kProductKey;
  for (Hive hive : {Hive::kCurrentUser, Hive::kLocalMachine}) {
    // Both hives get the key with a Sub child, so every attempt has a key to open.
    ASSERT_EQ(PutRaw(hive, key + u"\\Sub", u"v", kRegDword, LittleEndian(1, 4)), kErrorSuccess);
  }
  struct Attempt { Hive hive; WString path; uint32_t access; };
  const Attempt read_key{Hive::kCurrentUser, key, kKeyRead};
  // The lower-case "sub" proves rules match subkeys without regard to case.
  const Attempt read_sub{Hive::kCurrentUser, key + u"\\sub", kKeyRead};
  const Attempt write_key{Hive::kCurrentUser, key, kKeyWrite};
  const Attempt write_sub{Hive::kCurrentUser, key + u"\\Sub", kKeySetValue};
  // The parent is never refused: a rule reaches the named key and the keys below it, not those
  // above. other_hive asks for the same path in the machine hive, which the user-hive rule does
  // not touch.
  const Attempt read_parent{Hive::kCurrentUser, u"SOFTWARE\\Quillon", kKeyRead};
  const Attempt write_parent{Hive::kCurrentUser, u"SOFTWARE\\Quillon", kKeyWrite};
  const Attempt other_hive{Hive::kLocalMachine, key, kKeyAllAccess};
  const Attempt attempts[] = {read_key, read_sub, write_key, write_sub, read_parent, write_parent, other_hive};
  struct Case { const char* access; std::vector<bool> refused; };  // one entry per attempt
  // A read rule refuses only the read attempts and a write rule only the write attempts, on the
  // key and its subkey; an all rule refuses both.
  const Case cases[] = {
      {"read", {true, true, false, false, false, false, false}},
      {"write", {false, false, true, true, false, false, false}},
      {"all", {true, true, true, true, false, false, false}},
  };
  for (const Case& c : cases) {
    // Each pass sets the deny list to a single rule, so the previous case's rule is gone: the
    // write case expects reads to pass again. The rule names the hive as "HKCU" and spells the key
    // in other cases than the paths it must match.
    root.DescribeMachine({{"registry_deny", {{{"hive", "HKCU"}, {"key", "software\\QUILLON\\tessaro"}, {"access", c.access}}}}});
    for (size_t i = 0; i < std::size(attempts); ++i) {
      RegKey k;
      EXPECT_EQ(k.Open(attempts[i].hive, attempts[i].path, attempts[i].access).error(),
                c.refused[i] ? kErrorAccessDenied : kErrorSuccess)
          << c.access << " rule, attempt " << i;
    }
  }

  // Under a write rule nothing can be made, deleted or deleted around the key.
  root.DescribeMachine({{"registry_deny", {{{"hive", "HKEY_CURRENT_USER"}, {"key", "SOFTWARE\\Quillon\\Tessaro\\Sub"}, {"access", "write"}}}}});
  RegKey k;
  // A new child of the denied key is refused even when asked with read access only, since it would
  // be made under the key.
  EXPECT_EQ(k.Create(Hive::kCurrentUser, key + u"\\Sub\\New", kKeyRead).error(), kErrorAccessDenied);
  EXPECT_EQ(RegDeleteKey(Hive::kCurrentUser, key + u"\\Sub").error(), kErrorAccessDenied);
  // Deleting the parent tree is refused too, because it would take the denied key with it; the key
  // stays.
  EXPECT_EQ(RegDeleteTree(Hive::kCurrentUser, key).error(), kErrorAccessDenied);
  EXPECT_TRUE(KeyExists(Hive::kCurrentUser, key + u"\\Sub"));
  // A sibling of the denied key is unaffected. The rule above gives the hive as
  // "HKEY_CURRENT_USER", so the long form is accepted as well.
  EXPECT_EQ(k.Create(Hive::kCurrentUser, key + u"\\Beside", kKeyWrite).error(), kErrorSuccess);

  // A rule on HKCR is a rule on HKLM\SOFTWARE\Classes; the administrator passes every rule.
  root.DescribeMachine({{"registry_deny", {{{"hive", "HKCR"}, {"key", "tessaro"}, {"access", "all"}}}}});
  // The rule set on the classes root is met through the machine path, with other letter cases, and
  // still refuses.
  EXPECT_EQ(k.Create(Hive::kLocalMachine, u"SOFTWARE\\Classes\\Tessaro\\shell", kKeyWrite).error(), kErrorAccessDenied);
  AdministratorModeOn administrator;
  // With administrator mode on, the same kind of create through the classes root passes the rule.
  EXPECT_EQ(k.Create(Hive::kClassesRoot, u"tessaro\\shell", kKeyAllAccess).error(), kErrorSuccess);
}

TEST_F(RegistryStore, ThirtyTwoBitViewLivesUnderWow6432Node) {
  const WString key = u"SOFTWARE\\Quillon\\Crenvale";
  const WString redirected = u"SOFTWARE\\WOW6432Node\\Quillon\\Crenvale";
  // A machine write through the 32-bit view lands under WOW6432Node.
  ASSERT_EQ(PutRaw(Hive::kLocalMachine, key, u"SupplyId", kRegDword, LittleEndian(42, 4), kKeyWow64_32Key), kErrorSuccess);

  // Neither the plain path nor the 64-bit view finds the key.
  EXPECT_FALSE(KeyExists(Hive::kLocalMachine, key));
  EXPECT_FALSE(KeyExists(Hive::kLocalMachine, key, kKeyWow64_64Key));
  uint32_t type = 0;
  Bytes data;
  ASSERT_EQ(GetRaw(Hive::kLocalMachine, redirected, u"SupplyId", &type, &data), kErrorSuccess);
  EXPECT_EQ(data, LittleEndian(42, 4));
  // Already redirected paths and other hives are not redirected again.
  EXPECT_TRUE(KeyExists(Hive::kLocalMachine, redirected, kKeyWow64_32Key));
  // In the user hive the 32-bit view leaves the path alone.
  ASSERT_EQ(PutRaw(Hive::kCurrentUser, key, u"v", kRegDword, LittleEndian(1, 4), kKeyWow64_32Key), kErrorSuccess);
  EXPECT_TRUE(KeyExists(Hive::kCurrentUser, key));

  // DeleteKey without the view looks at the plain path and finds nothing; with the view it deletes
  // the redirected key.
  EXPECT_EQ(RegDeleteKey(Hive::kLocalMachine, key).error(), kErrorFileNotFound);
  EXPECT_EQ(RegDeleteKey(Hive::kLocalMachine, key, kKeyWow64_32Key).error(), kErrorSuccess);
  EXPECT_FALSE(KeyExists(Hive::kLocalMachine, redirected));
}

TEST_F(RegistryStore, ClassesRootIsMachineSoftwareClasses) {
  // Written through the classes root with lower-case names, then read through the machine hive
  // with other letter cases.
  ASSERT_EQ(PutRaw(Hive::kClassesRoot, u"tessaro\\shell\\open\\command", u"", kRegSz, Utf16Le(u"\"C:\\t.exe\" \"%1\"")),
            kErrorSuccess);
  ASSERT_EQ(PutRaw(Hive::kLocalMachine, u"SOFTWARE\\Classes\\.apk", u"", kRegSz, Utf16Le(u"Tessaro.apk")), kErrorSuccess);
  uint32_t type = 0;
  Bytes data;
  ASSERT_EQ(GetRaw(Hive::kLocalMachine, u"Software\\Classes\\Tessaro\\Shell\\Open\\Command", u"", &type, &data),
            kErrorSuccess);
  EXPECT_EQ(data, Utf16Le(u"\"C:\\t.exe\" \"%1\""));
  ASSERT_EQ(GetRaw(Hive::kClassesRoot, u".APK", u"", &type, &data), kErrorSuccess);
  EXPECT_EQ(data, Utf16Le(u"Tessaro.apk"));
  // The classes root lists the subkeys of SOFTWARE\Classes in name order, each in the spelling
  // first used.
  EXPECT_EQ(SubKeys(Hive::kClassesRoot, u""), (std::vector<WString>{u".apk", u"tessaro"}));
  // As with any hive root, the alias's root cannot be deleted.
  EXPECT_EQ(RegDeleteKey(Hive::kClassesRoot, u"").error(), kErrorAccessDenied);
}

TEST_F(RegistryStore, CurrentUserIsTheConfiguredUsersHive) {
  // Written as the user the description names by default.
  ASSERT_EQ(PutRaw(Hive::kCurrentUser, kProductKey, u"v", kRegDword, LittleEndian(1, 4)), kErrorSuccess);
  root.DescribeMachine({{"user", "alice"}});
  EXPECT_FALSE(KeyExists(Hive::kCurrentUser, kProductKey));
  // The other user has a hive of its own, which starts with no subkeys at all.
  EXPECT_TRUE(SubKeys(Hive::kCurrentUser, u"").empty());  // a new user's hive opens empty
  root.DescribeMachine({{"user", "tessaro"}});
  // Naming the first user again finds the earlier key, so a user's hive outlasts a switch to
  // another user.
  EXPECT_TRUE(KeyExists(Hive::kCurrentUser, kProductKey));
}

// Every call takes the user, the elevation and the deny rules from machine.json as it stands at
// that call: a change, and its undoing, count from the very next call of each kind.
TEST_F(RegistryStore, EachCallSeesTheDescriptionAsItNowStands) {
  ASSERT_EQ(PutRaw(Hive::kCurrentUser, kProductKey, u"v", kRegDword, LittleEndian(1, 4)), kErrorSuccess);
  ASSERT_EQ(PutRaw(Hive::kLocalMachine, kProductKey, u"v", kRegDword, LittleEndian(2, 4)), kErrorSuccess);
  // Each lambda returns a raw error code, so the table rows below compare with plain numbers.
  const auto read_value = [&](Hive hive) {
    uint32_t type = 0;
    std::vector<uint8_t> data;
    return RegGetValue(hive, kProductKey, u"v", 0, &type, &data).error();
  };
  const auto open_key = [&](Hive hive) {
    RegKey k;
    return k.Open(hive, kProductKey, kKeyRead).error();
  };
  const auto write_value = [&](Hive hive) { return PutRaw(hive, kProductKey, u"w", kRegDword, LittleEndian(3, 4)); };
  const auto delete_sub_key = [&](Hive hive) {
    RegKey k;
    // If the create fails its code is returned, so the column reports the create rather than a
    // delete of a missing key.
    if (uint32_t err = k.Create(hive, kProductKey + WString(u"\\Gone"), kKeyWrite).error()) return err;
    return RegDeleteKey(hive, kProductKey + WString(u"\\Gone")).error();
  };
  // A read rule on the user hive's SOFTWARE key, and a write rule on the machine hive's SOFTWARE
  // key.
  const nlohmann::json deny_reads = {{{"hive", "HKCU"}, {"key", "SOFTWARE"}, {"access", "read"}}};
  const nlohmann::json deny_writes = {{{"hive", "HKLM"}, {"key", "SOFTWARE"}, {"access", "write"}}};
  // One expected code per call, in the order the loop makes them; 0 is success, as the create
  // check in delete_sub_key treats it. Each patch is applied on top of the description left by the
  // rows before it, and a null registry_deny removes the rules, so the rows must run in this
  // order.
  struct Case {
    const char* what;
    nlohmann::json patch;
    uint32_t user_read, user_open, machine_read, user_write, machine_write, user_delete;
  } cases[] = {
      {"as laid out", {{"registry_deny", nullptr}}, 0, 0, 0, 0, 0, 0},
      {"reads refused", {{"registry_deny", deny_reads}}, 5, 5, 0, 0, 0, 0},
      {"the rule gone", {{"registry_deny", nullptr}}, 0, 0, 0, 0, 0, 0},
      {"machine writes refused", {{"registry_deny", deny_writes}}, 0, 0, 0, 0, 5, 0},
      {"another user", {{"registry_deny", nullptr}, {"user", "alice"}}, 2, 2, 0, 0, 0, 0},
      {"not elevated", {{"user", "tessaro"}, {"elevated", false}}, 0, 0, 0, 0, 5, 0},
      {"elevated again", {{"elevated", true}}, 0, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // In the other user's row the user write succeeds and makes the key in that hive, while the
    // read and open before it still find no key.
    root.DescribeMachine(c.patch);
    EXPECT_EQ(read_value(Hive::kCurrentUser), c.user_read);
    EXPECT_EQ(open_key(Hive::kCurrentUser), c.user_open);
    EXPECT_EQ(read_value(Hive::kLocalMachine), c.machine_read);
    EXPECT_EQ(write_value(Hive::kCurrentUser), c.user_write);
    EXPECT_EQ(write_value(Hive::kLocalMachine), c.machine_write);
    EXPECT_EQ(delete_sub_key(Hive::kCurrentUser), c.user_delete);
  }
}

TEST_F(RegistryStore, ProcessesWritingAtOnceLoseNothing) {
  constexpr int kWriters = 3;
  constexpr int kValuesEach = 150;
  // The children start on a root without registry.db, so they also race to lay it out.
  ASSERT_FALSE(std::filesystem::exists(root.dir() / "registry.db"));
  std::vector<std::unique_ptr<testing_support::ChildProcess>> children;
  for (int w = 0; w < kWriters; ++w) {
    // Each child writes its own 150 values and, after each one, the shared "last" value, so the
    // three writers keep rewriting the same key at once. A child exits with 0 only if every write
    // succeeded.
    children.push_back(testing_support::ChildProcess::Fork([&](int) {
      int failures = 0;
      for (int i = 0; i < kValuesEach; ++i) {
        WString name = W("w" + std::to_string(w) + "_" + std::to_string(i));
        failures += PutRaw(Hive::kCurrentUser, kProductKey, name, kRegQword, LittleEndian(i, 8)) != kErrorSuccess;
        failures += PutRaw(Hive::kCurrentUser, kProductKey, u"last", kRegQword, LittleEndian(w, 8)) != kErrorSuccess;
      }
      return failures == 0 ? 0 : 1;
    }));
    ASSERT_TRUE(children.back());
  }
  // Every child must exit with 0 within the Wait limit.
  for (size_t w = 0; w < children.size(); ++w) EXPECT_EQ(children[w]->Wait(90000), 0) << "writer " << w;

  RegKey key;
  ASSERT_EQ(key.Open(Hive::kCurrentUser, kProductKey, kKeyRead).error(), kErrorSuccess);
  uint32_t type = 0;
  Bytes data;
  // All 3 × 150 = 450 distinct values must be present with their own data.
  for (int w = 0; w < kWriters; ++w) {
    for (int i = 0; i < kValuesEach; ++i) {
      WString name = W("w" + std::to_string(w) + "_" + std::to_string(i));
      ASSERT_EQ(key.ReadValue(name, &type, &data).error(), kErrorSuccess) << Utf16ToUtf8(name);
      EXPECT_EQ(data, LittleEndian(i, 8));
    }
  }
  ASSERT_EQ(key.ReadValue(u"last", &type, &data).error(), kErrorSuccess);
  // "last" holds whichever writer's index came last, 0 to 2; that index fits in the first
  // little-endian byte, so only that byte is checked.
  EXPECT_LT(data[0], kWriters);
}
