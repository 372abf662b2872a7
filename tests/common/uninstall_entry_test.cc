/*
 * Tests WriteUninstallRegistry under the local-machine Uninstall key of a temporary machine root.
 * The tests check each value it writes and show that a refused write returns false and leaves
 * earlier values in place. Read fetches each value raw first to check that it is stored as a
 * string type, then reads it as text.
 */
#include "common/uninstall_entry.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/registry.h"
#include "tests/support/registry_values.h"
#include "tests/support/temp_machine_root.h"

using platform::WString;

namespace common {

namespace {

// The trailing backslash lets an entry name be appended directly to form the entry's key.
constexpr char16_t kUninstallKey[] = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

WString Read(const WString& entry, const char16_t* name) {
  uint32_t type = 0;
  testing_support::Bytes bytes;
  if (testing_support::GetRaw(base::reg::Hive::kLocalMachine, kUninstallKey + entry, name, &type, &bytes) != 0)
    return u"<none>";
  // The value's name goes into the failure message, so a value stored with the wrong type is
  // named.
  EXPECT_EQ(type, platform::kRegSz) << platform::Utf16ToUtf8(name);
  return base::reg::GetString(base::reg::Hive::kLocalMachine, kUninstallKey + entry, name, u"<none>");
}

TEST(UninstallEntry, EngineAndStoreTargetsGetTheirOwnEntries) {
  testing_support::TempMachineRoot root;
  const WString uninstaller = u"C:\\Program Files\\Quillon\\Tessaro\\Application\\Uninstall.exe";
  struct Case {
    WString entry;
    WString command;
  } cases[] = {
      {u"Velmora-ms", u"\"" + uninstaller + u"\" --oem-uninstall=0 --uninstall-entry=1"},
      {u"Tessaro", u"\"" + uninstaller + u"\" --oem-uninstall=0 --uninstall-entry=2"},
  };
  // The two entries differ only in their names and in the --uninstall-entry number of the command;
  // every other value is written the same.
  for (const Case& c : cases) {
    // The display name has non-ASCII characters, so it must come back unchanged as UTF-16.
    ASSERT_TRUE(WriteUninstallRegistry(c.entry, c.command, uninstaller, u"Tessaro \u5E94\u7528", u"3.0.91.0", u"Quillon"));
    EXPECT_EQ(Read(c.entry, u"DisplayIcon"), uninstaller);
    EXPECT_EQ(Read(c.entry, u"DisplayName"), u"Tessaro \u5E94\u7528");
    EXPECT_EQ(Read(c.entry, u"DisplayVersion"), u"3.0.91.0");
    EXPECT_EQ(Read(c.entry, u"Publisher"), u"Quillon");
    EXPECT_EQ(Read(c.entry, u"UninstallString"), c.command);
  }
}

TEST(UninstallEntry, RefusedWritesShowInTheResult) {
  testing_support::TempMachineRoot root;
  // Without elevation the write is refused, and no DisplayName is created.
  root.DescribeMachine({{"elevated", false}});
  EXPECT_FALSE(WriteUninstallRegistry(u"Tessaro", u"cmd", u"icon", u"name", u"1.2.3.4", u"Quillon"));
  EXPECT_EQ(Read(u"Tessaro", u"DisplayName"), u"<none>");

  root.DescribeMachine({{"elevated", nullptr}});
  // Seeds "old" values so the denied write below can be checked against them.
  ASSERT_TRUE(WriteUninstallRegistry(u"Tessaro", u"old", u"old", u"old", u"old", u"old"));
  // Only writes to the Tessaro entry's key are denied. The call must fail and leave both
  // DisplayName and UninstallString as they were.
  root.DescribeMachine({{"registry_deny", nlohmann::json::array({{{"hive", "HKLM"},
                                                                   {"key", "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Tessaro"},
                                                                   {"access", "write"}}})}});
  EXPECT_FALSE(WriteUninstallRegistry(u"Tessaro", u"cmd", u"icon", u"name", u"1.2.3.4", u"Quillon"));
  EXPECT_EQ(Read(u"Tessaro", u"DisplayName"), u"old");
  EXPECT_EQ(Read(u"Tessaro", u"UninstallString"), u"old");
}

}  // namespace

}  // namespace common
