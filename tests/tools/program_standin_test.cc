// The program stand-in: what programs.json makes it do, the run it logs, and the admin tool's
// print of the log.
#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>
#include <set>
#include <sstream>
#include <nlohmann/json.hpp>

#include "base/registry.h"
#include "base/text_conv.h"
#include "platform/core/process_env.h"
#include "platform/process/process.h"
#include "tests/support/child_process.h"
#include "tests/support/json_lines.h"
#include "tests/support/program_standin.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_machine_root.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using testing_support::DescribeProgram;
using testing_support::InstallProgram;
using testing_support::TempMachineRoot;
using testing_support::WaitForProgramRuns;

// The install path used by most tests here.
constexpr const char16_t* kSetup = u"C:\\Program Files\\Tessaro\\Setup.exe";

// Starts the program and waits for its end: its exit code.
uint32_t RunToEnd(const platform::WString& program, const platform::WString& command_line) {
  // The working folder is C:\Users, and the log records it as the run's working_folder.
  platform::SpawnResult started = platform::SpawnProcess({program, command_line, u"C:\\Users", false});
  EXPECT_EQ(started.error, 0u);
  // Returns 0xFFFFFFFF when the program could not start, so the caller's exit-code check fails and
  // no Wait is made on a process that never ran.
  if (started.error != 0) return 0xFFFFFFFF;
  EXPECT_EQ(started.process.Wait(20000), platform::kWaitObject0);
  // The result is also 0xFFFFFFFF when no exit code is available; the wait lasts at most 20 s.
  return started.process.ExitCode().value_or(0xFFFFFFFF);
}

TEST(ProgramStandIn, WritesItsRegistryValuesAndFilesThenLogsTheRun) {
  TempMachineRoot root;
  if (!platform::IsElevated()) GTEST_SKIP() << "HKLM takes writes from elevated programs only";
  // Installs the program at kSetup; DescribeProgram below sets what it does when run.
  InstallProgram(kSetup);
  DescribeProgram("setup.EXE",  // any letter case
                  {{"exit_code", 3},
                   {"registry",
                    {{{"hive", "HKLM"}, {"key", "SOFTWARE\\Quillon\\Tessaro"}, {"name", "Version"}, {"value", "1.2.3.4"}},
                     {{"hive", "HKCU"}, {"key", "SOFTWARE\\Quillon\\Tessaro"}, {"name", "ClientType"}, {"value", 4}},
                     {{"hive", "HKCU"},
                      {"key", "SOFTWARE\\Quillon\\Tessaro"},
                      {"name", "Flags"},
                      {"type", "dword"},
                      {"value", 7}}}},
                   {"files", {{{"path", "C:\\Program Files\\Tessaro\\1.2.3.4\\MAIN_VERSION"}, {"content", "1.2.3.4"}}}},
                   // Its payload, from its own folder, stays runnable where it lands.
                   {"copies", {{{"from", "Setup.exe"}, {"to", "C:\\Program Files\\Tessaro\\1.2.3.4\\Tessaro.exe"}}}}});
  // The exit code 3 is the one that was described.
  EXPECT_EQ(RunToEnd(kSetup, u"Setup.exe --silent \"a b\""), 3u);
  const fs::path copied = root.DriveC() / "Program Files" / "Tessaro" / "1.2.3.4" / "Tessaro.exe";
  // The copy of Setup.exe has the size of the tessaro-program-standin binary, which is what runs
  // at kSetup.
  EXPECT_EQ(fs::file_size(copied), fs::file_size(testing_support::BinPath("tessaro-program-standin")));
  // The copy keeps the owner's execute bit.
  EXPECT_NE(fs::status(copied).permissions() & fs::perms::owner_exec, fs::perms::none);

  EXPECT_EQ(base::reg::GetString(base::reg::Hive::kLocalMachine, u"SOFTWARE\\Quillon\\Tessaro", u"Version", u""),
            u"1.2.3.4");
  // The number 4, given with no type, is stored so that GetQword reads it.
  EXPECT_EQ(base::reg::GetQword(base::reg::Hive::kCurrentUser, u"SOFTWARE\\Quillon\\Tessaro", u"ClientType", 0), 4u);
  platform::RegKey key;
  ASSERT_EQ(key.Open(platform::Hive::kCurrentUser, u"SOFTWARE\\Quillon\\Tessaro", platform::kKeyRead).error(), 0u);
  uint32_t type = 0;
  std::vector<uint8_t> data;
  ASSERT_EQ(key.ReadValue(u"Flags", &type, &data).error(), 0u);
  EXPECT_EQ(type, platform::kRegDword);
  // The explicit dword type stores four little-endian bytes.
  EXPECT_EQ(data, std::vector<uint8_t>({7, 0, 0, 0}));
  std::ifstream made(root.DriveC() / "Program Files" / "Tessaro" / "1.2.3.4" / "MAIN_VERSION");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(made), {}), "1.2.3.4");

  // Waits for the run's log entry, matched by program name.
  auto runs = WaitForProgramRuns("Setup.exe");
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0]["image"], "C:\\Program Files\\Tessaro\\Setup.exe");
  // The quotes are removed from "a b", which stays one argument.
  EXPECT_EQ(runs[0]["argv"], json({"Setup.exe", "--silent", "a b"}));
  EXPECT_EQ(runs[0]["working_folder"], "C:\\Users");
  // The logged elevation matches this process's.
  EXPECT_EQ(runs[0]["elevated"], platform::IsElevated());
  // A run whose steps all succeed logs no errors key.
  EXPECT_FALSE(runs[0].contains("errors"));
}

TEST(ProgramStandIn, AFailedStepIsLoggedAndEndsWith2) {
  TempMachineRoot root;
  InstallProgram(kSetup);
  // Writes under HKLM\SOFTWARE\Denied are refused.
  root.DescribeMachine({{"registry_deny", {{{"hive", "HKLM"}, {"key", "SOFTWARE\\Denied"}, {"access", "write"}}}}});
  struct Case {
    const char* what;
    json behaviour;
  } cases[] = {
      {"a refused write", {{"registry", {{{"hive", "HKLM"}, {"key", "SOFTWARE\\Denied"}, {"name", "x"}, {"value", "y"}}}}}},
      {"an unknown hive", {{"registry", {{{"hive", "HKU"}, {"key", "x"}, {"name", "x"}, {"value", "y"}}}}}},
      {"a file outside every drive", {{"files", {{{"path", "Q:\\x.txt"}, {"content", ""}}}}}},
      {"a copy of a missing file", {{"copies", {{{"from", "missing.exe"}, {"to", "C:\\x.exe"}}}}}},
  };
  // The log keeps earlier runs, so each case expects one more entry, and its own entry is the
  // last.
  size_t count = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case replaces the program's behaviour before running it.
    DescribeProgram("Setup.exe", c.behaviour);
    // Any failed step makes the run end with 2.
    EXPECT_EQ(RunToEnd(kSetup, u""), 2u);
    auto runs = WaitForProgramRuns("Setup.exe", ++count);
    ASSERT_EQ(runs.size(), count);
    // Exactly one error is logged, for the one failing step.
    EXPECT_EQ(runs.back()["errors"].size(), 1u) << runs.back().dump();
  }
}

TEST(ProgramStandIn, JoinsIpcAnswersQueriesRecordsAndStopsOnSigterm) {
  TempMachineRoot root;
  const platform::WString store = u"C:\\Program Files\\Tessaro\\Application\\Tessaro.exe";
  InstallProgram(store);
  // The program joins as IPC type 40001, answers query "1" with {"state":true}, and records what
  // it receives in store.jsonl under the root.
  DescribeProgram("Tessaro.exe", {{"ipc",
                                   {{"type", 40001},
                                    {"answers", {{"1", {{"state", true}}}}},
                                    {"record", "store.jsonl"}}}});
  platform::SpawnResult started = platform::SpawnProcess({store, u"", u"", false});
  ASSERT_EQ(started.error, 0u);
  // The run is logged only once the program has joined, so after this wait the peer's messages
  // reach it.
  ASSERT_EQ(WaitForProgramRuns("Tessaro.exe").size(), 1u) << "logged once it has joined";

  const std::string peer = testing_support::BinPath("tessaro-ipc-peer").string();
  // The peer joins as type 10008 and queries 40001.
  testing_support::ProgramRun asked =
      testing_support::RunProgram(peer, {"--type", "10008", "--query", "40001", "1", "null", "5000"});
  // The peer's first output line is skipped, and the JSON result that follows is parsed.
  EXPECT_EQ(json::parse(asked.out.substr(asked.out.find('\n') + 1)),
            json({{"answer", {{"state", true}}}, {"status", 0}}));
  testing_support::ProgramRun sent =
      testing_support::RunProgram(peer, {"--type", "10008", "--send", "40001", "10003", R"({"content":"x"})"});
  const json result = json::parse(sent.out.substr(sent.out.find('\n') + 1));
  ASSERT_EQ(result["sent"], true);

  // Still running after 100 ms, because it stops only on a signal.
  EXPECT_EQ(started.process.Wait(100), platform::kWaitTimedOut) << "it listens until stopped";
  ::kill(static_cast<pid_t>(started.process.pid()), SIGTERM);
  EXPECT_EQ(started.process.Wait(20000), platform::kWaitObject0);
  // SIGTERM ends it with exit code 0.
  EXPECT_EQ(started.process.ExitCode(), 0u);

  std::ifstream records(root.dir() / "store.jsonl");
  std::vector<std::string> lines;
  for (std::string line; std::getline(records, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 2u) << "the query request and the packet";
  // The record of the query request.
  EXPECT_EQ(json::parse(lines[0])["msg_id"], 9999);
  // The second record equals the packet the peer reports having sent.
  EXPECT_EQ(lines[1], result["packet"]);
}

// The store plays its scripts toward the installer (a peer recording as 10008): the one of the URL
// it is started with, the one of a URL that comes in message 10003, and an end step ends it.
TEST(ProgramStandIn, TheStorePlaysTheScriptsOfTheProtocolsItIsHanded) {
  TempMachineRoot root;
  const fs::path installer_file = root.dir() / "installer.jsonl";
  auto installer = testing_support::ChildProcess::Spawn(
      {testing_support::BinPath("tessaro-ipc-peer").string(), "--type", "10008", "--record", installer_file.string()});
  // Waits for "ready" so that the peer is listening before the store sends to it.
  ASSERT_TRUE(installer->WaitForLine("ready"));

  const platform::WString store = u"C:\\Program Files\\Tessaro\\Application\\Tessaro.exe";
  InstallProgram(store);
  // The start's play sends an env_check with result 1; each on_protocol entry plays when a
  // protocol URL contains its text: openDeviceCheck is in the command line below,
  // installAndNoticeDownloader arrives later in 10003, and "never" matches nothing.
  DescribeProgram("Tessaro.exe",
                  {{"ipc",
                    {{"type", 40001},
                     {"record", "store.jsonl"},
                     {"sent_record", "store-sent.jsonl"},
                     {"play", {{{"env_check", {{"result", 1}}}}}},
                     {"on_protocol",
                      {{{"contains", "openDeviceCheck"}, {"play", {{{"env_check", {{"result", 3}}}}}}},
                       {{"contains", "installAndNoticeDownloader"},
                        {"play", {{{"app_state", {{"pkgname", "p"}, {"status", "Installed"}}}}, {{"end", true}}}}},
                       {{"contains", "never"}, {"play", {{{"env_check", {{"result", 2}}}}}}}}}}}});
  platform::SpawnResult started = platform::SpawnProcess(
      {store, u"Tessaro.exe --from \"1002\" --pseudo-protocol \"Tessaro://client/openDeviceCheck?isSdk=0\" ", u"", false});
  ASSERT_EQ(started.error, 0u);
  // The start's play and the openDeviceCheck script each send one packet.
  std::vector<json> got = testing_support::WaitForJsonLines(installer_file, 2);
  ASSERT_EQ(got.size(), 2u);

  const std::string peer = testing_support::BinPath("tessaro-ipc-peer").string();
  // Handing over the URL in message 10003 plays the app_state step and then the end step.
  testing_support::ProgramRun handed = testing_support::RunProgram(
      peer, {"--type", "10008", "--send", "40001", "10003", R"({"content":"Tessaro://app/installAndNoticeDownloader?x=1"})"});
  EXPECT_EQ(handed.exit_code, 0) << handed.out;
  // The end step makes the store exit, with code 0.
  EXPECT_EQ(started.process.Wait(20000), platform::kWaitObject0) << "the end step ends it";
  EXPECT_EQ(started.process.ExitCode(), 0u);
  // Waits for the third packet, the app_state.
  got = testing_support::WaitForJsonLines(installer_file, 3);
  installer->Kill(SIGTERM);
  EXPECT_EQ(installer->Wait(), 0);

  ASSERT_EQ(got.size(), 3u);
  std::multiset<std::string> heard;
  for (const json& packet : got) {
    EXPECT_EQ(packet["from"], 40001);
    // Each packet is keyed by its msg_id and the dump of its data, in which nlohmann writes the
    // keys sorted; env_check steps arrive as 50005, and the app_state arrives as 50003 with its
    // unset fields empty, false or 0.
    heard.insert(std::to_string(packet["msg_id"].get<int>()) + " " + packet["data"].dump());
  }
  // The start's play and the command line's run side by side: their order is not fixed.
  EXPECT_EQ(heard, std::multiset<std::string>(
                       {R"(50005 {"result":1})", R"(50005 {"result":3})",
                        R"(50003 {"actualPkgname":"","completedLength":"","downloadSpeed":"","engineProgress":false,)"
                        R"("gameType":0,"installing_market":false,"percent":"","pkgname":"p","status":"Installed",)"
                        R"("totalLength":""})"}));
  // store-sent.jsonl holds one entry for each packet the store sent, three here, and each must be
  // marked sent.
  std::vector<json> sent = testing_support::ReadJsonLines(root.dir() / "store-sent.jsonl");
  ASSERT_EQ(sent.size(), 3u);
  for (const json& line : sent) EXPECT_EQ(line["sent"], true) << line.dump();
}

TEST(ProgramStandIn, TheAdminToolPrintsOneLineARun) {
  TempMachineRoot root;
  InstallProgram(kSetup);
  // An argument with spaces, quoted.
  EXPECT_EQ(RunToEnd(kSetup, u"Setup.exe --path \"C:\\Program Files\\x\" plain"), 0u);
  // A second run with no working folder given.
  platform::SpawnResult started = platform::SpawnProcess({kSetup, u"Setup.exe", u"", true});
  ASSERT_EQ(started.error, 0u);
  // This Wait's result is not checked; the log wait below is.
  started.process.Wait(20000);
  ASSERT_EQ(WaitForProgramRuns("Setup.exe", 2).size(), 2u);

  // "program log" prints one line for each logged run, in run order.
  testing_support::ProgramRun log = testing_support::RunMachineTool(root.dir(), {"program", "log"});
  ASSERT_EQ(log.exit_code, 0) << log.err;
  std::istringstream lines(log.out);
  std::string first, second;
  std::getline(lines, first);
  std::getline(lines, second);
  const std::string elevation = platform::IsElevated() ? "elevated" : "not elevated";
  // Each line ends with the image, its elevation and folder in parentheses, and then the arguments
  // after the program name, quoted again where they hold spaces.
  EXPECT_TRUE(first.ends_with(" C:\\Program Files\\Tessaro\\Setup.exe (" + elevation +
                              ", in C:\\Users): --path \"C:\\Program Files\\x\" plain"))
      << first;
  // The second run named no folder, so the expected folder is taken from its log entry.
  const std::string folder = WaitForProgramRuns("Setup.exe", 2)[1]["working_folder"].get<std::string>();
  // With no arguments, the line ends at ": ".
  EXPECT_TRUE(second.ends_with("Setup.exe (not elevated, in " + folder + "): ")) << second;

  // A single line that is not JSON makes the whole log command fail.
  std::ofstream(root.dir() / "programs.jsonl", std::ios::app) << "not json\n";
  EXPECT_NE(testing_support::RunMachineTool(root.dir(), {"program", "log"}).exit_code, 0);
}

}  // namespace
