/*
 * Tests the reg wrappers over the platform registry. They cover strict string and QWORD reads that
 * fall back to a caller default, writes that create missing keys, value deletion limited to HKCU,
 * recursive key deletion, and the elevation and OS-version checks. Every test runs against a
 * temporary machine root whose elevation, deny rules and OS version are set through
 * DescribeMachine. Raw values are written and read with the support helpers, so each case fixes
 * the exact type and bytes the wrapper sees. The fixture starts every test elevated, which the
 * HKLM writes need.
 */
#include "base/registry.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/registry/registry.h"
#include "platform/core/win_error.h"
#include "tests/support/registry_values.h"
#include "tests/support/temp_machine_root.h"

namespace base {

using platform::Hive;
using platform::kErrorFileNotFound;
using platform::kErrorSuccess;
using platform::WString;
using platform::WStringView;
using testing_support::Bytes;
using testing_support::GetRaw;
using testing_support::LittleEndian;
using testing_support::PutRaw;
using testing_support::Utf16Le;

namespace {

constexpr char16_t kTessaroKey[] = u"SOFTWARE\\Quillon\\Tessaro";

// Any open error, a denied read included, counts as the key not existing.
bool KeyExists(Hive hive, WStringView path) {
  platform::RegKey key;
  return key.Open(hive, path, platform::kKeyRead).error() == kErrorSuccess;
}

// A key that cannot be opened counts as holding no values.
size_t ValueCount(Hive hive, WStringView path) {
  platform::RegKey key;
  if (key.Open(hive, path, platform::kKeyRead).error() != kErrorSuccess) return 0;
  WString name;
  uint32_t type = 0;
  Bytes data;
  size_t n = 0;
  while (key.EnumValue(static_cast<uint32_t>(n), &name, &type, &data).error() == kErrorSuccess) ++n;
  return n;
}

class Registry : public ::testing::Test {
 protected:
  // Elevated by default; tests that need refused machine writes turn it off themselves.
  void SetUp() override { root.DescribeMachine({{"elevated", true}}); }
  void Deny(const char* hive, const std::string& key, const char* access) const {
    root.DescribeMachine({{"registry_deny", {{{"hive", hive}, {"key", key}, {"access", access}}}}});
  }
  testing_support::TempMachineRoot root;
};

}  // namespace

// Only SZ and EXPAND_SZ data of even length ending in a null UTF-16 unit are accepted, cut at the
// first terminator. The expand type is not expanded. Everything else, including binary data
// holding the same bytes, gives the caller's default.
TEST_F(Registry, GetStringAcceptsOnlyWellFormedText) {
  struct Case { const char* what; uint32_t type; Bytes data; const char16_t* expected; };
  const Case cases[] = {
      {"text", platform::kRegSz, Utf16Le(u"C:\\Tessaro"), u"C:\\Tessaro"},
      {"expand_sz unexpanded", platform::kRegExpandSz, Utf16Le(u"%TEMP%\\tessaro"), u"%TEMP%\\tessaro"},
      {"only the terminator", platform::kRegSz, {0, 0}, u""},
      {"two strings", platform::kRegSz, Utf16Le(WStringView(u"first\0second", 12)), u"first"},
      {"no terminator", platform::kRegSz, Utf16Le(u"abc", false), u"default"},
      {"odd length", platform::kRegSz, {0x61, 0, 0, 0, 0x41}, u"default"},
      {"one byte", platform::kRegSz, {0}, u"default"},
      {"empty", platform::kRegSz, {}, u"default"},
      {"binary holding text", platform::kRegBinary, Utf16Le(u"abc"), u"default"},
      {"dword", platform::kRegDword, LittleEndian(1, 4), u"default"},
      {"multi_sz", platform::kRegMultiSz, {0x61, 0, 0, 0, 0, 0}, u"default"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(PutRaw(Hive::kCurrentUser, kTessaroKey, u"v", c.type, c.data), kErrorSuccess) << c.what;
    EXPECT_EQ(reg::GetString(Hive::kCurrentUser, kTessaroKey, u"v", u"default"), c.expected) << c.what;
  }
  EXPECT_EQ(reg::GetString(Hive::kCurrentUser, kTessaroKey, u"missing", u"default"), u"default");
  EXPECT_EQ(reg::GetString(Hive::kCurrentUser, u"SOFTWARE\\Nowhere", u"v", u"default"), u"default");
  // HKLM reads as the default because the values were written to HKCU only.
  EXPECT_EQ(reg::GetString(Hive::kLocalMachine, kTessaroKey, u"v", u"default"), u"default");
}

// Only a QWORD of exactly 8 bytes is read, and HklmQwordExists applies the same type rule. Value
// names and key paths match without regard to case, so N reads n.
TEST_F(Registry, GetQwordReadsOnlyEightByteQwords) {
  struct Case { const char* what; uint32_t type; Bytes data; uint64_t expected; bool exists; };
  const Case cases[] = {
      {"qword", platform::kRegQword, LittleEndian(0x0123456789ABCDEFull, 8), 0x0123456789ABCDEFull, true},
      {"largest", platform::kRegQword, LittleEndian(~0ull, 8), ~0ull, true},
      {"dword", platform::kRegDword, LittleEndian(5, 4), 77, false},
      {"short qword", platform::kRegQword, LittleEndian(5, 4), 77, false},
      {"long qword", platform::kRegQword, LittleEndian(5, 12), 77, false},
      {"binary of 8 bytes", platform::kRegBinary, LittleEndian(5, 8), 77, false},
      {"text", platform::kRegSz, Utf16Le(u"5"), 77, false},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(PutRaw(Hive::kLocalMachine, kTessaroKey, u"n", c.type, c.data), kErrorSuccess) << c.what;
    EXPECT_EQ(reg::GetQword(Hive::kLocalMachine, kTessaroKey, u"N", 77), c.expected) << c.what;
    EXPECT_EQ(reg::HklmQwordExists(u"software\\quillon\\tessaro", u"n"), c.exists) << c.what;
  }
  EXPECT_EQ(reg::GetQword(Hive::kLocalMachine, kTessaroKey, u"missing", 77), 77u);
  EXPECT_FALSE(reg::HklmQwordExists(kTessaroKey, u"missing"));
  EXPECT_FALSE(reg::HklmQwordExists(u"SOFTWARE\\Nowhere", u"n"));

  // HklmQwordExists looks in HKLM only; reads use the 64-bit view.
  ASSERT_EQ(PutRaw(Hive::kCurrentUser, kTessaroKey, u"user_only", platform::kRegQword, LittleEndian(1, 8)), kErrorSuccess);
  EXPECT_FALSE(reg::HklmQwordExists(kTessaroKey, u"user_only"));
  ASSERT_EQ(PutRaw(Hive::kLocalMachine, kTessaroKey, u"wow", platform::kRegQword, LittleEndian(1, 8),
                   platform::kKeyWow64_32Key),
            kErrorSuccess);
  // Reads use the 64-bit view, so a value stored only in the 32-bit view gives the default.
  EXPECT_EQ(reg::GetQword(Hive::kLocalMachine, kTessaroKey, u"wow", 77), 77u);
}

TEST_F(Registry, SetWritesRawValuesAndCreatesTheKey) {
  const WString deep = WString(kTessaroKey) + u"\\Settings\\TessaroSettings";
  ASSERT_FALSE(KeyExists(Hive::kCurrentUser, kTessaroKey));
  // The deep key is created with all its parents, none of which existed before.
  EXPECT_TRUE(reg::SetString(Hive::kCurrentUser, deep, u"InstallPath", u"D:\\\u6E38\u620F"));
  EXPECT_TRUE(reg::SetString(Hive::kCurrentUser, deep, u"", u"the default"));
  EXPECT_TRUE(reg::SetString(Hive::kCurrentUser, deep, u"Empty", u""));
  EXPECT_TRUE(reg::SetQword(Hive::kCurrentUser, deep, u"Switch", 0x0102030405060708ull));

  struct Expect { const char16_t* name; uint32_t type; Bytes data; };
  const Expect expected[] = {
      {u"InstallPath", platform::kRegSz, Utf16Le(u"D:\\\u6E38\u620F")},
      {u"", platform::kRegSz, Utf16Le(u"the default")},
      {u"Empty", platform::kRegSz, {0, 0}},
      {u"Switch", platform::kRegQword, LittleEndian(0x0102030405060708ull, 8)},
  };
  for (const Expect& e : expected) {
    uint32_t type = 0;
    Bytes data;
    ASSERT_EQ(GetRaw(Hive::kCurrentUser, deep, e.name, &type, &data), kErrorSuccess) << platform::Utf16ToUtf8(e.name);
    EXPECT_EQ(type, e.type) << platform::Utf16ToUtf8(e.name);
    EXPECT_EQ(data, e.data) << platform::Utf16ToUtf8(e.name);
  }
  // The name matches without regard to case, so switch reads Switch.
  EXPECT_EQ(reg::GetQword(Hive::kCurrentUser, deep, u"switch", 0), 0x0102030405060708ull);
  EXPECT_EQ(reg::GetString(Hive::kCurrentUser, deep, u"", u"x"), u"the default");

  // Empty name and empty text: success, and the default value is left alone.
  const WString other = WString(kTessaroKey) + u"\\Other";
  EXPECT_TRUE(reg::SetString(Hive::kCurrentUser, other, u"", u""));
  // No values means nothing was written, not even an empty default value.
  EXPECT_EQ(ValueCount(Hive::kCurrentUser, other), 0u);
  EXPECT_TRUE(reg::SetString(Hive::kCurrentUser, deep, u"", u""));
  EXPECT_EQ(reg::GetString(Hive::kCurrentUser, deep, u"", u"x"), u"the default");
}

TEST_F(Registry, WritesFailWhereTheKeyCannotBeWritten) {
  // Without elevation, HKLM writes fail and no key is made, even for the empty name with empty
  // text that succeeds in HKCU.
  root.DescribeMachine({{"elevated", false}});
  EXPECT_FALSE(reg::SetString(Hive::kLocalMachine, kTessaroKey, u"InstallPath", u"C:\\x"));
  EXPECT_FALSE(reg::SetQword(Hive::kLocalMachine, kTessaroKey, u"ChannelId", 5));
  EXPECT_FALSE(reg::SetString(Hive::kLocalMachine, kTessaroKey, u"", u""));
  EXPECT_FALSE(KeyExists(Hive::kLocalMachine, kTessaroKey));
  EXPECT_TRUE(reg::SetQword(Hive::kCurrentUser, kTessaroKey, u"ChannelId", 5));
  EXPECT_FALSE(IsProcessElevated());

  root.DescribeMachine({{"elevated", true}});
  EXPECT_TRUE(IsProcessElevated());
  Deny("HKCU", "SOFTWARE\\Quillon", "write");
  EXPECT_FALSE(reg::SetQword(Hive::kCurrentUser, kTessaroKey, u"ChannelId", 6));
  EXPECT_FALSE(reg::SetString(Hive::kCurrentUser, WString(kTessaroKey) + u"\\New", u"v", u"x"));
  // The refused write leaves the earlier value of 5 in place.
  EXPECT_EQ(reg::GetQword(Hive::kCurrentUser, kTessaroKey, u"ChannelId", 0), 5u);

  // A key that cannot be read reads as the default.
  Deny("HKCU", "SOFTWARE\\Quillon\\Tessaro", "read");
  EXPECT_EQ(reg::GetQword(Hive::kCurrentUser, kTessaroKey, u"ChannelId", 9), 9u);
  // A read deny does not block writing the value.
  EXPECT_TRUE(reg::SetQword(Hive::kCurrentUser, kTessaroKey, u"ChannelId", 7));
}

TEST_F(Registry, DeleteValueTreatsWhatIsMissingAsDeleted) {
  const WString key = WString(kTessaroKey) + u"\\Mark";
  // A missing key, like missing names, counts as already deleted.
  EXPECT_TRUE(reg::DeleteValue(key, {u"a", u"b"}));  // no key at all

  for (const char16_t* name : {u"a", u"c", u"keep"}) ASSERT_TRUE(reg::SetQword(Hive::kCurrentUser, key, name, 1));
  // Names match without regard to case, so A removes a, and the missing b does not fail the call.
  EXPECT_TRUE(reg::DeleteValue(key, {u"A", u"b", u"c"}));
  for (const char16_t* name : {u"a", u"c"}) {
    uint32_t type = 0;
    Bytes data;
    EXPECT_EQ(GetRaw(Hive::kCurrentUser, key, name, &type, &data), kErrorFileNotFound) << platform::Utf16ToUtf8(name);
  }
  EXPECT_EQ(reg::GetQword(Hive::kCurrentUser, key, u"keep", 0), 1u);

  // Only HKCU is touched.
  ASSERT_TRUE(reg::SetQword(Hive::kLocalMachine, key, u"keep", 1));
  EXPECT_TRUE(reg::DeleteValue(key, {u"keep"}));
  EXPECT_EQ(reg::GetQword(Hive::kLocalMachine, key, u"keep", 0), 1u);

  // The key opens with all rights, so a key that cannot be written fails the whole call.
  ASSERT_TRUE(reg::SetQword(Hive::kCurrentUser, key, u"keep", 1));
  Deny("HKCU", "SOFTWARE\\Quillon\\Tessaro\\Mark", "write");
  EXPECT_FALSE(reg::DeleteValue(key, {u"keep"}));
  EXPECT_EQ(reg::GetQword(Hive::kCurrentUser, key, u"keep", 0), 1u);
}

// Nested subkeys at every depth, values and default values are removed.
TEST_F(Registry, DeleteKeyTreeRemovesEveryLevel) {
  const WString top = kTessaroKey;
  for (const char16_t* sub : {u"\\A\\B\\C\\D", u"\\A\\B2", u"\\A\\B\\C2", u"\\E", u""}) {
    ASSERT_TRUE(reg::SetQword(Hive::kLocalMachine, top + sub, u"v", 1));
    ASSERT_TRUE(reg::SetString(Hive::kLocalMachine, top + sub, u"", u"text"));
  }
  ASSERT_TRUE(reg::SetQword(Hive::kLocalMachine, u"SOFTWARE\\Quillon\\TessaroBox", u"v", 1));

  EXPECT_TRUE(reg::DeleteKeyTree(Hive::kLocalMachine, top + u"\\"));  // a trailing backslash is allowed
  EXPECT_FALSE(KeyExists(Hive::kLocalMachine, top));
  // A sibling whose name starts with the same text survives, so deletion follows key structure
  // rather than a string prefix.
  EXPECT_TRUE(KeyExists(Hive::kLocalMachine, u"SOFTWARE\\Quillon\\TessaroBox"));
  EXPECT_TRUE(reg::DeleteKeyTree(Hive::kLocalMachine, top));  // already gone
  EXPECT_TRUE(reg::DeleteKeyTree(Hive::kCurrentUser, u"SOFTWARE\\Nowhere\\At\\All"));
  EXPECT_TRUE(reg::DeleteKeyTree(Hive::kLocalMachine, u"SOFTWARE\\Quillon\\TessaroBox"));  // a leaf
}

TEST_F(Registry, DeleteKeyTreeFailsWhenASubTreeStays) {
  const WString top = kTessaroKey;
  for (const char16_t* sub : {u"\\A\\Locked", u"\\B"}) ASSERT_TRUE(reg::SetQword(Hive::kCurrentUser, top + sub, u"v", 1));

  Deny("HKCU", "SOFTWARE\\Quillon\\Tessaro\\A\\Locked", "write");
  // One subkey that cannot be deleted fails the whole call and stays in place.
  EXPECT_FALSE(reg::DeleteKeyTree(Hive::kCurrentUser, top));
  EXPECT_TRUE(KeyExists(Hive::kCurrentUser, top + u"\\A\\Locked"));

  // A key with sub-keys that cannot be listed cannot be emptied.
  Deny("HKCU", "SOFTWARE\\Quillon\\Tessaro", "read");
  EXPECT_FALSE(reg::DeleteKeyTree(Hive::kCurrentUser, top));
  // The vendor parent is never touched by a failed delete.
  EXPECT_TRUE(KeyExists(Hive::kCurrentUser, u"SOFTWARE\\Quillon"));

  // Machine keys need an elevated process.
  ASSERT_TRUE(reg::SetQword(Hive::kLocalMachine, top + u"\\A", u"v", 1));
  root.DescribeMachine({{"elevated", false}});
  // Even a key with only one level below it cannot be deleted without elevation.
  EXPECT_FALSE(reg::DeleteKeyTree(Hive::kLocalMachine, top));
  EXPECT_FALSE(reg::DeleteKeyTree(Hive::kLocalMachine, top + u"\\A"));
  EXPECT_TRUE(KeyExists(Hive::kLocalMachine, top + u"\\A"));
}

TEST_F(Registry, IsWindows7OnlyOnSixPointOne) {
  struct Case { unsigned major, minor; bool seven; };
  // Only 6.1 counts, whatever the build number.
  const Case cases[] = {{10, 0, false}, {6, 3, false}, {6, 2, false}, {6, 1, true}, {6, 0, false}};
  for (const Case& c : cases) {
    root.DescribeMachine({{"os", {{"major", c.major}, {"minor", c.minor}, {"build", 7601}}}});
    EXPECT_EQ(IsWindows7(), c.seven) << c.major << "." << c.minor;
  }
}

}  // namespace base
