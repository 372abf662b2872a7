// The admin tool's registry commands, run as separate processes against the test's machine root.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/registry.h"
#include "platform/registry/registry.h"
#include "platform/core/win_error.h"
#include "tests/support/registry_values.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_machine_root.h"

using platform::Hive;
using testing_support::Bytes;
using testing_support::GetRaw;
using testing_support::LittleEndian;
using testing_support::Utf16Le;

namespace {

// Fixture whose Machine runs the admin tool as its own process against this test's temporary root,
// so each test sees one registry from both this process and the tool.
class MachineReg : public ::testing::Test {
 protected:
  testing_support::ProgramRun Machine(const std::vector<std::string>& args) const {
    return testing_support::RunMachineTool(root.dir(), args);
  }

  // Every test starts on a machine described as elevated;
  // TheAdministratorPassesElevationAndDenyRules redescribes it.
  void SetUp() override { root.DescribeMachine({{"elevated", true}}); }
  testing_support::TempMachineRoot root;
};

}  // namespace

TEST_F(MachineReg, AValueSetByOneProcessIsReadByAnother) {
  // Written with mixed-case key and value names and read back with other cases: lookups of keys
  // and values ignore letter case.
  ASSERT_EQ(Machine({"reg", "set", "HKLM", "SOFTWARE\\Quillon\\Tessaro", "X", "qword", "5"}).exit_code, 0);
  testing_support::ProgramRun got = Machine({"reg", "get", "HKLM", "software\\quillon\\TESSARO", "x"});
  EXPECT_EQ(got.exit_code, 0) << got.err;
  EXPECT_EQ(got.out, "5\n");
  // The same value, read in this process through the product's registry layer.
  EXPECT_EQ(base::reg::GetQword(Hive::kLocalMachine, u"SOFTWARE\\Quillon\\Tessaro", u"X", 0), 5u);
  EXPECT_TRUE(base::reg::HklmQwordExists(u"SOFTWARE\\Quillon\\Tessaro", u"x"));

  // A DWORD is not one of the product's numbers: its default comes back.
  ASSERT_EQ(Machine({"reg", "set", "HKEY_LOCAL_MACHINE", "SOFTWARE\\Quillon\\Tessaro", "ChannelId", "dword", "7"}).exit_code, 0);
  // The long hive name HKEY_LOCAL_MACHINE was accepted above, and the tool prints the DWORD in
  // decimal.
  EXPECT_EQ(Machine({"reg", "get", "HKLM", "SOFTWARE\\Quillon\\Tessaro", "ChannelId"}).out, "7\n");
  EXPECT_EQ(base::reg::GetQword(Hive::kLocalMachine, u"SOFTWARE\\Quillon\\Tessaro", u"ChannelId", 2000), 2000u);
  // The existence check also looks at the type, not just the name.
  EXPECT_FALSE(base::reg::HklmQwordExists(u"SOFTWARE\\Quillon\\Tessaro", u"ChannelId"));

  // And the other way: what this process writes, the tool reads.
  ASSERT_TRUE(
      base::reg::SetString(Hive::kCurrentUser, u"SOFTWARE\\Quillon\\Tessaro", u"InstallPath", u"D:\\\u6E38\u620F"));
  // Written here as UTF-16, the value comes back from the tool as narrow text with a newline; the
  // lowercase hive name hkcu is accepted.
  EXPECT_EQ(Machine({"reg", "get", "hkcu", "SOFTWARE\\Quillon\\Tessaro", "InstallPath"}).out, "D:\\\u6E38\u620F\n");
}

TEST_F(MachineReg, SetStoresEachTypesBytes) {
  // Each case holds the type word and value text handed to the tool, the registry type and bytes
  // expected in store, and the text that "reg get" prints.
  struct Case { std::string type, value; uint32_t stored_type; Bytes stored; std::string printed; };
  // DWORD input may be hex and prints in decimal; binary input is hex in either case and prints in
  // uppercase; the "1" case stores three bytes, but get prints only "a", the whole UTF-16 unit
  // 0x61 0x00, and drops the lone 0x62; an unknown numbered type such as 12345 prints its bytes as
  // hex.
  const Case cases[] = {
      {"sz", "C:\\Program Files", platform::kRegSz, Utf16Le(u"C:\\Program Files"), "C:\\Program Files"},
      {"expand_sz", "%TEMP%\\x", platform::kRegExpandSz, Utf16Le(u"%TEMP%\\x"), "%TEMP%\\x"},
      {"dword", "0xFFFFFFFF", platform::kRegDword, LittleEndian(0xFFFFFFFF, 4), "4294967295"},
      {"qword", "18446744073709551615", platform::kRegQword, LittleEndian(~0ull, 8), "18446744073709551615"},
      {"binary", "00ff10", platform::kRegBinary, {0x00, 0xFF, 0x10}, "00FF10"},
      {"binary", "", platform::kRegBinary, {}, ""},
      // A numbered type takes raw hex: here a REG_SZ of odd length without terminator.
      {"1", "610062", platform::kRegSz, {0x61, 0x00, 0x62}, "a"},
      {"11", "0500000000000000", platform::kRegQword, LittleEndian(5, 8), "5"},
      {"12345", "07", 12345, {0x07}, "07"},
  };
  // Every case writes HKCU\K value v again, so each get reads the case just written.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type + " " + c.value);
    ASSERT_EQ(Machine({"reg", "set", "HKCU", "K", "v", c.type, c.value}).exit_code, 0);
    uint32_t type = 0;
    Bytes data;
    // A raw read in this process, so the stored type and bytes are checked apart from the tool's
    // own printing.
    ASSERT_EQ(GetRaw(Hive::kCurrentUser, u"K", u"v", &type, &data), platform::kErrorSuccess);
    EXPECT_EQ(type, c.stored_type);
    EXPECT_EQ(data, c.stored);
    EXPECT_EQ(Machine({"reg", "get", "HKCU", "K", "v"}).out, c.printed + "\n");
  }
}

TEST_F(MachineReg, RefusesWhatItCannotDo) {
  struct Case { std::vector<std::string> args; std::string message; };
  // 4294967296 is one past the largest DWORD; "-1" is refused for a QWORD and is not wrapped; "0g"
  // has a non-hex digit; a key with a leading backslash gets a numbered error; a get with no value
  // name gets a usage message.
  const Case cases[] = {
      {{"reg", "get", "HKCU", "Missing", "v"}, "not found"},
      {{"reg", "get", "HKCU", "", "missing"}, "not found"},
      {{"reg", "get", "HKXX", "K", "v"}, "unknown hive"},
      {{"reg", "set", "HKCU", "K", "v", "dword", "4294967296"}, "not a dword value"},
      {{"reg", "set", "HKCU", "K", "v", "qword", "-1"}, "not a qword value"},
      {{"reg", "set", "HKCU", "K", "v", "binary", "0g"}, "not a binary value"},
      {{"reg", "set", "HKCU", "K", "v", "text", "x"}, "unknown value type"},
      {{"reg", "set", "HKCU", "\\K", "v", "sz", "x"}, "error 161"},
      {{"reg", "delete", "HKCU", "Missing"}, "not found"},
      {{"reg", "delete", "HKCU", "", "missing"}, "not found"},
      {{"reg", "get", "HKCU", "K"}, "reg get needs"},
  };
  for (const Case& c : cases) {
    testing_support::ProgramRun outcome = Machine(c.args);
    EXPECT_EQ(outcome.exit_code, 1) << c.message;
    // Each failure exits 1, names its reason on stderr and prints nothing on stdout.
    EXPECT_NE(outcome.err.find(c.message), std::string::npos) << outcome.err;
    EXPECT_EQ(outcome.out, "");
  }
}

TEST_F(MachineReg, DeletesValuesAndWholeTrees) {
  // A nested key under Tessaro and a sibling key, Other, each get a QWORD named v.
  for (const char* key : {"SOFTWARE\\Quillon\\Tessaro\\A\\B", "SOFTWARE\\Quillon\\Tessaro", "SOFTWARE\\Quillon\\Other"}) {
    ASSERT_EQ(Machine({"reg", "set", "HKCU", key, "v", "qword", "1"}).exit_code, 0);
  }
  // The empty value name stands for the key's default value.
  ASSERT_EQ(Machine({"reg", "set", "HKCU", "SOFTWARE\\Quillon\\Tessaro", "", "sz", "default"}).exit_code, 0);
  // Deleting with value name "" removes only the default value, and v stays.
  EXPECT_EQ(Machine({"reg", "delete", "HKCU", "SOFTWARE\\Quillon\\Tessaro", ""}).exit_code, 0);
  // "gone" is the fallback, returned because the default value no longer exists.
  EXPECT_EQ(base::reg::GetString(Hive::kCurrentUser, u"SOFTWARE\\Quillon\\Tessaro", u"", u"gone"), u"gone");
  EXPECT_EQ(base::reg::GetQword(Hive::kCurrentUser, u"SOFTWARE\\Quillon\\Tessaro", u"v", 0), 1u);

  // With no value name, delete removes the key and its subkeys A and A\B, matched without regard
  // to case.
  EXPECT_EQ(Machine({"reg", "delete", "HKCU", "software\\quillon\\tessaro"}).exit_code, 0);
  platform::RegKey key;
  EXPECT_EQ(key.Open(Hive::kCurrentUser, u"SOFTWARE\\Quillon\\Tessaro", platform::kKeyRead).error(), platform::kErrorFileNotFound);
  // The sibling key under the same parent is untouched.
  EXPECT_EQ(base::reg::GetQword(Hive::kCurrentUser, u"SOFTWARE\\Quillon\\Other", u"v", 0), 1u);
}

TEST_F(MachineReg, DumpShowsTheTreeWithTypedValues) {
  // Values are made in this process under HKCR, and the tool adds one binary value from mixed-case
  // hex.
  ASSERT_TRUE(base::reg::SetString(Hive::kClassesRoot, u"tessaro", u"URL Protocol", u""));
  ASSERT_TRUE(base::reg::SetString(Hive::kClassesRoot, u"tessaro\\shell\\open\\command", u"", u"\"C:\\t.exe\" \"%1\""));
  ASSERT_TRUE(base::reg::SetQword(Hive::kClassesRoot, u"tessaro", u"Count", 3));
  ASSERT_EQ(Machine({"reg", "set", "HKCR", "tessaro\\shell", "Raw", "binary", "0a0B"}).exit_code, 0);

  testing_support::ProgramRun dump = Machine({"reg", "dump", "HKCR", "tessaro"});
  EXPECT_EQ(dump.exit_code, 0) << dump.err;
  // Sections run parent before child, each headed by [hive\path] and closed by a blank line; a key
  // with no values, such as open, still gets its header; Count is listed ahead of URL Protocol
  // although it was written after it; the default value shows as ""; binary prints in uppercase.
  EXPECT_EQ(dump.out,
            "[HKCR\\tessaro]\n"
            "\"Count\" = qword:3\n"
            "\"URL Protocol\" = sz:\n"
            "\n"
            "[HKCR\\tessaro\\shell]\n"
            "\"Raw\" = binary:0A0B\n"
            "\n"
            "[HKCR\\tessaro\\shell\\open]\n"
            "\n"
            "[HKCR\\tessaro\\shell\\open\\command]\n"
            "\"\" = sz:\"C:\\t.exe\" \"%1\"\n"
            "\n");
  // HKCR is HKLM\SOFTWARE\Classes.
  testing_support::ProgramRun whole = Machine({"reg", "dump", "HKLM"});
  // The search runs over the whole HKLM dump, where the Classes key holds the tessaro tree at this
  // path.
  EXPECT_NE(whole.out.find("[HKLM\\SOFTWARE\\Classes\\tessaro\\shell\\open\\command]\n\"\" = sz:"), std::string::npos)
      << whole.out;
}

TEST_F(MachineReg, TheAdministratorPassesElevationAndDenyRules) {
  // Not elevated, and all access to HKLM\SOFTWARE is denied.
  root.DescribeMachine({{"elevated", false},
                        {"registry_deny", {{{"hive", "HKLM"}, {"key", "SOFTWARE"}, {"access", "all"}}}}});
  // This process is refused the write.
  ASSERT_FALSE(base::reg::SetQword(Hive::kLocalMachine, u"SOFTWARE\\Quillon\\Tessaro", u"v", 1));
  // Under the same description, the tool's set, get and delete still succeed.
  testing_support::ProgramRun set = Machine({"reg", "set", "HKLM", "SOFTWARE\\Quillon\\Tessaro", "v", "qword", "9"});
  EXPECT_EQ(set.exit_code, 0) << set.err;
  EXPECT_EQ(Machine({"reg", "get", "HKLM", "SOFTWARE\\Quillon\\Tessaro", "v"}).out, "9\n");
  EXPECT_EQ(base::reg::GetQword(Hive::kLocalMachine, u"SOFTWARE\\Quillon\\Tessaro", u"v", 0), 0u);  // still denied here
  // Deleting the parent key Quillon, which holds Tessaro, also succeeds.
  EXPECT_EQ(Machine({"reg", "delete", "HKLM", "SOFTWARE\\Quillon"}).exit_code, 0);
}
