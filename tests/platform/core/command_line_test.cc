/*
 * Checks how the layer splits and joins Windows command lines and answers questions about the
 * process through the machine description that TempMachineRoot writes. Splitting follows the
 * Windows quote and backslash rules, and joining must survive a split unchanged. The elevation
 * answer comes from the described "elevated" value, and kNotElevatedEnv decides only when that
 * value is null. The executable's Windows path is worked out from kMachineRootEnv and the
 * described drives at each call, so switching roots or changing the description shows at once.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/core/machine_root.h"
#include "platform/core/process_env.h"
#include "tests/support/temp_machine_root.h"

using namespace platform;

// Backslashes count only before a quote. A trailing backslash stays as it is, a quoted "" gives an
// empty argument, a doubled quote inside quotes gives one literal quote, and trailing blanks add
// no argument.
TEST(CommandLine, SplitsByTheWindowsRules) {
  struct Case { const char16_t* line; std::vector<WString> argv; };
  const Case cases[] = {
      {u"\"C:\\Program Files\\a.exe\" --mode 2", {u"C:\\Program Files\\a.exe", u"--mode", u"2"}},
      {u"a.exe \"x y\" z", {u"a.exe", u"x y", u"z"}},
      {u"a.exe a\\\\\\\"b", {u"a.exe", u"a\\\"b"}},     // 3 backslashes + quote: one backslash, literal quote
      {u"a.exe a\\\\\"b c\"", {u"a.exe", u"a\\b c"}},  // 2 backslashes + quote: one backslash, quote opens
      {u"a.exe C:\\dir\\", {u"a.exe", u"C:\\dir\\"}},
      {u"a.exe \"\"", {u"a.exe", u""}},
      {u"a.exe \"a\"\"b\"", {u"a.exe", u"a\"b"}},
      {u"a.exe   ", {u"a.exe"}},
  };
  for (const auto& c : cases) EXPECT_EQ(CommandLineToArgv(c.line), c.argv) << Utf16ToUtf8(c.line);
}

// Join must quote and escape an empty argument, a quote, spaces, a trailing backslash and
// backslashes before the closing quote, and non-ASCII text so that the split returns the same
// vector.
TEST(CommandLine, JoinedArgumentsComeBackUnchanged) {
  std::vector<WString> argv = {u"C:\\Program Files\\Tessaro\\setup.exe", u"install", u"--dir",
                               u"D:\\My Games\\", u"a\"b", u"", u"tail\\\\", u"\u5B89\u88C5"};
  EXPECT_EQ(CommandLineToArgv(JoinCommandLine(argv)), argv);
}

TEST(CommandLine, OwnCommandLineStartsWithTheExecutablesWindowsPath) {
  std::vector<WString> argv = CommandLineToArgv(CommandLineW());
  ASSERT_FALSE(argv.empty());
  EXPECT_EQ(argv[0], ExecutablePathW());
  EXPECT_EQ(argv[0].substr(0, 3), u"C:\\");
}

TEST(ProcessEnv, ElevationOsVersionAndTemp) {
  testing_support::TempMachineRoot root;
  EXPECT_EQ(GetOsVersion().major, 10u);
  EXPECT_EQ(GetOsVersion().build, 19045u);
  EXPECT_EQ(TempPathW(), u"C:\\Users\\tessaro\\AppData\\Local\\Temp\\");
  root.DescribeMachine({{"elevated", false}});
  EXPECT_FALSE(IsElevated());
  root.DescribeMachine({{"elevated", true}});
  EXPECT_TRUE(IsElevated());
  root.DescribeMachine({{"elevated", nullptr}});
  ::setenv(kNotElevatedEnv, "1", 1);
  EXPECT_FALSE(IsElevated());
  ::unsetenv(kNotElevatedEnv);
}

// The first root maps C: to the executable's folder and the second maps E: to its parent, so in
// the second the executable sits one folder deeper.
TEST(ProcessEnv, ExecutablePathFollowsTheMachinesDrives) {
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe");
  const std::string name = exe.filename().string();
  testing_support::TempMachineRoot first;
  first.DescribeMachine({{"drives", {{"C", {{"path", exe.parent_path().string()}}}}}});
  const std::string first_dir = first.dir().string();
  testing_support::TempMachineRoot second;  // the process's root while it lives
  second.DescribeMachine({{"drives", {{"E", {{"path", exe.parent_path().parent_path().string()}}}}}});
  const WString below = Utf8ToUtf16("E:\\" + exe.parent_path().filename().string() + "\\" + name);
  // Two rounds of switching kMachineRootEnv show that the path is not kept from the first answer.
  for (int round = 0; round < 2; ++round) {
    ::setenv(kMachineRootEnv, first_dir.c_str(), 1);
    EXPECT_EQ(ExecutablePathW(), Utf8ToUtf16("C:\\" + name));
    ::setenv(kMachineRootEnv, second.dir().c_str(), 1);
    EXPECT_EQ(ExecutablePathW(), below);
  }
  // A change of the description is seen at the next call.
  second.DescribeMachine({{"drives", {{"D", {{"path", exe.parent_path().string()}}}}}});
  EXPECT_EQ(ExecutablePathW(), Utf8ToUtf16("D:\\" + name));
}
