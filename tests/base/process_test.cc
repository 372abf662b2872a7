#include "base/process.h"

#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>

#include "base/command_line_builder.h"
#include "base/program_runner.h"
#include "base/text_conv.h"
#include "platform/core/process_env.h"
#include "platform/core/win_error.h"
#include "tests/support/program_standin.h"

namespace base {

using platform::WString;
using testing_support::DescribeProgram;
using testing_support::InstallProgram;
using testing_support::TempMachineRoot;
using json = nlohmann::json;
namespace fs = std::filesystem;

namespace {

constexpr const char16_t* kChild = u"C:\\Program Files\\Test\\TessaroChild.exe";

// The stand-in placed at a program's path, told what to do, and its last run read back.
class Child {
 public:
  explicit Child(platform::WStringView path) : image_(platform::Utf16ToUtf8(platform::winpath::FileName(path))) {
    InstallProgram(platform::WString(path));
  }
  void ExitWith(long code) { DescribeProgram(image_, {{"exit_code", code}}); }
  void SleepFor(long ms) { DescribeProgram(image_, {{"delay_ms", ms}}); }
  // The latest of the runs, once `count` have been logged; null when they are not.
  json Run(size_t count = 1) {
    // Waits until count runs are logged. If fewer arrive, a null JSON value comes back, so the
    // field comparisons that follow fail.
    auto runs = testing_support::WaitForProgramRuns(image_, count);
    return runs.size() >= count ? runs.back() : json();
  }

 private:
  std::string image_;
};

// Sets the executable's Windows path, for a test binary that lies outside the machine root.
struct ExePath {
  // The final argument 1 overwrites any earlier value; the destructor removes it again, so one
  // case's path does not reach the next.
  explicit ExePath(const std::string& path) { ::setenv("TESSARO_EXE_PATH", path.c_str(), 1); }
  ~ExePath() { ::unsetenv("TESSARO_EXE_PATH"); }
};

}  // namespace

TEST(ProcessLookup, FindsRunningProgramsByNameWithoutRegardToCase) {
  TempMachineRoot root;
  const char16_t* program = u"C:\\Apps\\LookupTarget.exe";  // a name no other test runs
  Child child(program);
  child.SleepFor(60000);
  std::vector<uint32_t> pids;
  for (int i = 0; i < 2; ++i) {
    // Both starts use the same program, so the lookup below must return two handles.
    platform::SpawnResult started = platform::SpawnProcess({program, u"", u"", false});
    ASSERT_EQ(started.error, 0u);
    pids.push_back(started.process.pid());
  }

  std::vector<platform::ProcessHandle> handles = OpenProcessesByName(u"lookuptarget.EXE");
  std::vector<uint32_t> found;
  for (auto& h : handles) found.push_back(h.pid());
  // Both lists are sorted, since the order of the handles is not part of the check.
  std::sort(found.begin(), found.end());
  std::sort(pids.begin(), pids.end());
  EXPECT_EQ(found, pids);
  EXPECT_EQ(FindProcessIdByName(u"LOOKUPTARGET.exe"), pids[0]);  // the snapshot is in id order

  // An empty name matches nothing.
  EXPECT_TRUE(OpenProcessesByName(u"").empty());
  EXPECT_TRUE(OpenProcessesByName(u"LookupTarget").empty());  // the whole file name must match
  EXPECT_EQ(FindProcessIdByName(u"NoSuchProgram.exe"), 0u);

  for (uint32_t pid : pids) ::kill(static_cast<pid_t>(pid), SIGKILL);
  for (auto& h : handles) EXPECT_EQ(h.Wait(10000), platform::kWaitObject0);
}

// A lookup right after the start may meet the child inside its exec, its environment (and with it
// its machine root) not yet set out: that child is still found, every time.
TEST(ProcessLookup, FindsAChildLookedUpTheMomentItStarted) {
  TempMachineRoot root;
  const char16_t* program = u"C:\\Apps\\JustStarted.exe";  // a name no other test runs
  Child child(program);
  child.SleepFor(60000);
  constexpr int kStarts = 30;  // the moment is short: one start in a few meets it
  for (int i = 0; i < kStarts; ++i) {
    SCOPED_TRACE(i);
    platform::SpawnResult started = platform::SpawnProcess({program, u"", u"", false});
    ASSERT_EQ(started.error, 0u);
    const uint32_t pid = started.process.pid();
    // Asked at once, with no wait after the start.
    EXPECT_EQ(FindProcessIdByName(u"juststarted.exe"), pid);
    ::kill(static_cast<pid_t>(pid), SIGKILL);
    // Waited on before the next start, so only one process of this name runs at each lookup.
    EXPECT_EQ(started.process.Wait(10000), platform::kWaitObject0);
  }
}

TEST(ExecutableNames, StemAndModuleFolder) {
  struct Case {
    const char* path;
    const char16_t* stem;
    const char16_t* dir;
  };
  const Case cases[] = {
      {"C:\\Program Files\\Tessaro\\TessaroInstaller.exe", u"TessaroInstaller", u"C:\\Program Files\\Tessaro"},
      {"C:\\a\\archive.tar.gz", u"archive.tar", u"C:\\a"},
      {"C:\\a\\noext", u"noext", u"C:\\a"},
      {"C:\\a\\.hidden", u"", u"C:\\a"},
      {"C:\\setup.exe", u"setup", u"C:"},
  };
  // The stem drops only the last extension, and a name whose only dot comes first has an empty
  // stem. A file at the top of C: has the folder C: with no backslash.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    ExePath exe(c.path);
    EXPECT_EQ(GetExeStem(), c.stem);
    EXPECT_EQ(GetCurrentModuleDir(), c.dir);
  }
}

TEST(Locale, CountryAndLocaleNames) {
  struct Case {
    json locale;
    const char16_t* country;
    const char16_t* name;
  };
  const Case cases[] = {
      {"zh-CN", u"CN", u"zh-CN"},
      {"zh-Hans-CN", u"CN", u"zh-CN"},
      {"es_419", u"419", u"es-419"},
      {"en", u"DEFAULT_VALUE", u"en-DEFAULT_VALUE"},
      {42, u"DEFAULT_VALUE", u"DEFAULT_VALUE-DEFAULT_VALUE"},
      {"", u"DEFAULT_VALUE", u"DEFAULT_VALUE-DEFAULT_VALUE"},
  };
  // The country is the region after the language. The locale name joins language and region with a
  // hyphen, dropping a middle script part and turning an underscore into a hyphen: zh-Hans-CN
  // gives zh-CN, and es_419 gives es-419. A missing part becomes DEFAULT_VALUE; a non-string or
  // empty locale gives it for both parts.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locale.dump());
    TempMachineRoot root;
    root.DescribeMachine({{"locale", c.locale}});
    EXPECT_EQ(GetUserCountryCode(), c.country);
    EXPECT_EQ(GetUserLocaleName(), c.name);
  }
}

TEST(ShellExecuteAndWait, StartsWaitsAndReadsTheExitCode) {
  TempMachineRoot root;
  Child child(kChild);
  child.ExitWith(7);

  // code starts at a value the call must overwrite with the child's exit code.
  uint32_t code = 12345;
  // The argument text splits as a command line: "b c" in quotes arrives as one argument, and the
  // run's working folder is the one passed in.
  EXPECT_EQ(ShellExecuteAndWait(kChild, u"--a \"b c\"", code, true, u"C:\\Users", false, platform::kInfinite), 0u);
  EXPECT_EQ(code, 7u);
  json run = child.Run();
  EXPECT_EQ(run["argv"], json({"C:\\Program Files\\Test\\TessaroChild.exe", "--a", "b c"}));
  EXPECT_EQ(run["working_folder"], "C:\\Users");

  // A relative file is taken in the working folder, never on a search path.
  code = 12345;
  EXPECT_EQ(ShellExecuteAndWait(u"TessaroChild.exe", u"", code, true, u"C:\\Program Files\\Test", true, platform::kInfinite), 0u);
  EXPECT_EQ(code, 7u);
  // With no working folder the relative name is not found, even though the program exists.
  EXPECT_EQ(ShellExecuteAndWait(u"TessaroChild.exe", u"", code, true, u"", true, platform::kInfinite),
            platform::kErrorFileNotFound);
}

TEST(ShellExecuteAndWait, WithoutWaitOrWithATimeOut) {
  TempMachineRoot root;
  const char16_t* program = u"C:\\Apps\\SlowChild.exe";  // a name no other test runs
  Child child(program);
  child.SleepFor(60000);

  uint32_t code = 12345;
  // Without a wait the call returns 0 once the program has started and leaves code alone.
  EXPECT_EQ(ShellExecuteAndWait(program, u"", code, false, u"", true, platform::kInfinite), 0u);
  EXPECT_EQ(code, 12345u);  // no wait: untouched
  // A 50 ms wait on a sleeping child ends with the still-active code in place of an exit code.
  EXPECT_EQ(ShellExecuteAndWait(program, u"", code, true, u"", false, 50), 0u);
  EXPECT_EQ(code, platform::kStillActive);

  std::vector<platform::ProcessHandle> started = OpenProcessesByName(u"SlowChild.exe");
  // Both calls started a process, and neither has ended.
  EXPECT_EQ(started.size(), 2u);
  for (auto& h : started) ::kill(static_cast<pid_t>(h.pid()), SIGKILL);
  for (auto& h : started) EXPECT_EQ(h.Wait(10000), platform::kWaitObject0);
}

TEST(ShellExecuteAndWait, Errors) {
  TempMachineRoot root;
  std::ofstream(root.DriveC() / "readme.txt") << "text";
  struct Case {
    const char16_t* file;
    uint32_t error;
  };
  // The empty name and a missing file in an existing folder give file-not-found; a missing folder
  // gives path-not-found; a file with nothing to open it gives no-association.
  const Case cases[] = {
      {u"", platform::kErrorFileNotFound},
      {u"C:\\Missing.exe", platform::kErrorFileNotFound},
      {u"C:\\No Folder\\Missing.exe", platform::kErrorPathNotFound},
      {u"C:\\readme.txt", platform::kErrorNoAssociation},
      // Only web pages open: other addresses have no handler.
      {u"ftp://example.invalid/page", platform::kErrorNoAssociation},
      {u"file:///etc/passwd", platform::kErrorNoAssociation},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::Utf16ToUtf8(c.file));
    uint32_t code = 12345;
    EXPECT_EQ(ShellExecuteAndWait(c.file, u"", code, true, u"", true, platform::kInfinite), c.error);
    // No run took place, so code keeps its starting value.
    EXPECT_EQ(code, 12345u);
    // ShellOpenAndWait reports the same error numbers.
    EXPECT_EQ(ShellOpenAndWait(c.file, u"", u""), c.error);
  }
}

TEST(ShellOpenAndWait, ReturnsTheProgramsExitCode) {
  TempMachineRoot root;
  Child child(kChild);
  child.ExitWith(9);
  // The program's exit code itself comes back, not an error number.
  EXPECT_EQ(ShellOpenAndWait(kChild, u"x", u""), 9u);
  EXPECT_EQ(child.Run()["argv"], json({"C:\\Program Files\\Test\\TessaroChild.exe", "x"}));
}

TEST(RunDeElevated, StartsTheProgramWithoutAdministratorRights) {
  TempMachineRoot root;
  Child child(kChild);
  child.ExitWith(4);
  uint32_t code = 0;
  EXPECT_EQ(RunDeElevated(kChild, u"--task \"a b\"", &code), 0u);
  EXPECT_EQ(code, 4u);
  json run = child.Run();
  EXPECT_EQ(run["elevated"], false);
  EXPECT_EQ(run["argv"], json({"C:\\Program Files\\Test\\TessaroChild.exe", "--task", "a b"}));
  EXPECT_EQ(RunDeElevated(kChild, u""), 0u);  // no place for the exit code
  // Run(2) waits for the second logged run, the one without arguments.
  EXPECT_EQ(child.Run(2)["argv"], json({"C:\\Program Files\\Test\\TessaroChild.exe"}));

  EXPECT_EQ(RunDeElevated(u"", u""), platform::kErrorFileNotFound);
  EXPECT_EQ(RunDeElevated(u"C:\\Program Files\\Test\\Missing.exe", u""), platform::kErrorFileNotFound);
  // Unlike ShellExecuteAndWait, a missing folder also gives file-not-found here.
  EXPECT_EQ(RunDeElevated(u"C:\\No Folder\\Missing.exe", u""), platform::kErrorFileNotFound);
}

TEST(RegisterComServer, RunsTheMachinesRegistrarSilently) {
  TempMachineRoot root;
  // All bits set is the answer when no registrar is installed.
  EXPECT_EQ(RegisterComServer(u"C:\\x\\ext.dll"), 0xFFFFFFFFu);  // no registrar on this machine

  Child child(kRegistrarPath);
  EXPECT_EQ(RegisterComServer(u"C:\\Program Files\\x\\ext.dll"), 0u);
  // The registrar gets /s before the path, so it runs without showing anything.
  EXPECT_EQ(child.Run()["argv"], json({"regsvr32", "/s", "C:\\Program Files\\x\\ext.dll"}));
  child.ExitWith(5);
  EXPECT_EQ(RegisterComServer(u"C:\\x\\ext.dll"), 5u);
}

TEST(BuildCommandLine, WritesOptionsInNameOrderWithQuotedValues) {
  struct Case {
    std::map<std::string, std::string> options;
    const char16_t* line;
  };
  const Case cases[] = {
      {{}, u""},
      {{{"b", "2"}, {"a", "1"}}, u"--a \"1\" --b \"2\" "},
      {{{"flag", ""}}, u"--flag \"\" "},
      {{{"v", "a\\\"b"}}, u"--v \"a\\\\\\\"b\" "},  // a\"b: the doubled backslash, then the escape
      {{{"unc", "\\\\srv\\share"}}, u"--unc \"\\\\srv\\share\" "},
      {{{"dir", "C:\\dir\\"}}, u"--dir \"C:\\dir\\\\\" "},  // a backslash before the closing quote doubles
      {{{"Z", "1"}, {"a", "2"}}, u"--Z \"1\" --a \"2\" "},   // byte order: upper case first
      {{{"name", "\xe4\xb8\xad\xe6\x96\x87"}}, u"--name \"\u4e2d\u6587\" "},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BuildCommandLine(c.options), c.line);
    std::map<WString, WString> wide;
    for (const auto& [k, v] : c.options) wide[Utf8ToWide(k)] = Utf8ToWide(v);
    EXPECT_EQ(BuildCommandLineW(wide), c.line);
  }
  // Quoting alone keeps the trailing space, so an empty value still yields a pair of quotes.
  EXPECT_EQ(QuoteArgument(""), u"\"\" ");
  EXPECT_EQ(QuoteArgumentW(u"a b"), u"\"a b\" ");
}

TEST(BuildCommandLine, ValuesArriveInTheChildAsTheyWere) {
  TempMachineRoot root;
  Child child(kChild);
  std::map<std::string, std::string> options = {
      {"install-directory", "D:\\Games\\Tessaro\\"},
      {"unc", "\\\\srv\\share\\x"},
      {"quote", "say \"hi\" \\\"there\\\""},
      {"empty", ""},
      {"text", "\xe4\xb8\xad\xe6\x96\x87 and spaces"},
  };
  WString line = BuildCommandLine(options);
  // The line follows the program name given in the text, and the child reports that name as
  // argv[0], not the full path.
  platform::SpawnResult started = platform::SpawnProcess({kChild, u"TessaroChild.exe " + line, u"", false});
  ASSERT_EQ(started.error, 0u);
  // Waits for the child to end before its run is read.
  started.process.Wait(platform::kInfinite);
  json want = json::array({"TessaroChild.exe"});
  for (const auto& [name, value] : options) {
    want.push_back("--" + name);
    want.push_back(value);
  }
  // Each option arrives as --name followed by its value unchanged, in map order, so the quoting
  // survives the trip through the child's command line.
  EXPECT_EQ(child.Run()["argv"], want);
}

}  // namespace base
