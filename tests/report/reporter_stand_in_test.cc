// The reporter in the installer's own program shape against the stand-in: events queued at
// shutdown, a report after it, the debug switch, and crashes reported by the crash filter.
#include <signal.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "base/product_env.h"
#include "base/registry.h"
#include "report_sdk/report/analytics_settings.h"
#include "tests/report/stand_in_run.h"
#include "tests/support/event_log.h"

namespace report {

namespace {

namespace fs = std::filesystem;
using report_test::Json;
using report_test::Named;

// The product's temp folder under the fake drive C, where the client log and the install log are
// written.
fs::path ProductTemp(const testing_support::TempMachineRoot& root) {
  return root.DriveC() / "Users" / "tessaro" / "AppData" / "Local" / "Temp" / "Quillon" / "Tessaro";
}

// The whole file as bytes; a missing file gives an empty string, because the stream fails to open.
std::string FileText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Absent states become "" and duplicates collapse, so the caller checks which states arrived; the
// duplicates statistic checks the count.
std::set<std::string> States(const std::vector<Json>& events) {
  std::set<std::string> states;
  for (const Json& event : events) states.insert(event.at("params").value("state", ""));
  return states;
}

TEST(ReporterStandIn, EventsQueuedAtShutdownAllArriveAndALateReportIsSafe) {
  testing_support::TempMachineRoot root;
  testing_support::EnableEventLog(root);
  testing_support::Devserver server(root);
  ASSERT_TRUE(server.ready());
  // Ten stage events (states 0 to 9) are queued just before shutdown, and "late" reports state 99
  // after it.
  ASSERT_EQ(report_test::RunProbe({"burst:10", "shutdown", "late"}), 0);
  std::vector<Json> stages = server.AnalyticsEvents();
  if (stages.size() < 10) {
    // What the stop's wait did not deliver was stored; the next run of the key sends it.
    auto drain = report_test::StartProbe({"wait-stop", "shutdown"});
    ASSERT_TRUE(drain);
    stages = report_test::WaitForEvents(server, 10);
    report_test::ReleaseProbe(root);
    EXPECT_EQ(drain->Wait(60000), 0);
  }
  EXPECT_EQ(States(stages), (std::set<std::string>{"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"}));
  EXPECT_EQ(server.AnalyticsStats().value("duplicates", -1), 0);
  // The late event passed the door; the stopped transport dropped it.
  const auto logged = testing_support::ReadEventLog();
  ASSERT_FALSE(logged.empty());
  EXPECT_EQ(logged.back().params.at("state"), "99");
}

TEST(ReporterStandIn, TheDebugSwitchSelectsTheDebugKeyAndTheClientLog) {
  struct Case {
    const char* name;
    std::optional<uint64_t> qword;
    const char* text;  // written as REG_SZ instead when set
    bool debug;
  };
  // Only a qword of exactly 1 turns debug on; the value 2 and the string "1" leave it off.
  const Case cases[] = {
      {"absent", std::nullopt, nullptr, false},
      {"1", 1, nullptr, true},
      {"2", 2, nullptr, false},
      {"text 1", std::nullopt, "1", false},
  };
  for (const Case& c : cases) {
    // A fresh root for each case, so no registry value carries over from the case before.
    testing_support::TempMachineRoot root;
    root.DescribeMachine({{"elevated", true}});
    base::MultiInst product;
    product.Init(u"Tessaro");
    const platform::WString key = product.GetRegKey(base::kComponentProduct);
    if (c.qword) {
      ASSERT_TRUE(base::reg::SetQword(platform::Hive::kLocalMachine, key, u"DEV_enable_signet_debug", *c.qword));
    }
    if (c.text) {
      ASSERT_TRUE(base::reg::SetString(platform::Hive::kLocalMachine, key, u"DEV_enable_signet_debug", u"1"));
    }
    testing_support::Devserver server(root);
    ASSERT_TRUE(server.ready());
    auto probe = report_test::StartProbe({"stage", "wait-stop", "shutdown"});
    ASSERT_TRUE(probe);
    const std::vector<Json> events = report_test::WaitForEvents(server, 1);
    report_test::ReleaseProbe(root);
    ASSERT_EQ(probe->Wait(60000), 0) << c.name;
    ASSERT_EQ(events.size(), 1u) << c.name;
    // The app keys are taken from the same settings the reporter reads.
    const report_sdk::SignetConfig keys = report_sdk::SignetConfigFromSettings();
    EXPECT_EQ(events[0].value("app_key", ""), c.debug ? keys.debug_app_key : keys.app_key) << c.name;
    // The client log is written only in debug.
    EXPECT_EQ(fs::exists(ProductTemp(root) / "signet_report.log"), c.debug) << c.name;
  }
}

// A crash step, the signal it must end the probe with, and the code both crash events must carry.
struct CrashCase {
  const char* step;
  int signal;
  uint32_t code;
  // The extra code's module and exception address, both escaped as the wire carries them; empty
  // when they depend on the system's libraries.
  std::string extra_code_pattern;
};

void ExpectCrashEvents(const std::vector<Json>& crashes, const CrashCase& c) {
  ASSERT_EQ(crashes.size(), 2u) << c.step;
  const Json* first = nullptr;
  const Json* second = nullptr;
  // Arrival order is unspecified, so the event of type "0" is taken as the first and any other as
  // the second.
  for (const Json& event : crashes) (event.at("params").value("type", "") == "0" ? first : second) = &event;
  ASSERT_TRUE(first && second) << c.step;
  for (const Json* event : {first, second}) {
    const Json& params = event->at("params");
    EXPECT_EQ(params.value("code", ""), std::to_string(c.code)) << c.step;
    EXPECT_FALSE(params.value("installer_version", "").empty()) << c.step;
    EXPECT_FALSE(params.contains("appid")) << "no common installer parameters";
    EXPECT_TRUE(params.contains("vezk_guid")) << "the machine's parameters come with every event";
  }
  const Json& one = first->at("params");
  EXPECT_FALSE(one.contains("extra_code"));
  EXPECT_FALSE(one.contains("detail_code_0"));
  const Json& two = second->at("params");
  // The whole value must match the case pattern; "%7C" is the escaped "|".
  EXPECT_TRUE(std::regex_match(two.value("extra_code", ""), std::regex(c.extra_code_pattern)))
      << c.step << ": " << two.value("extra_code", "");
  int frames = 0;
  while (two.contains("detail_code_" + std::to_string(frames))) {
    // Each frame is a module name, optional escaped "+" parts (%2B), an escaped "|" and a decimal
    // number.
    EXPECT_TRUE(std::regex_match(two.at("detail_code_" + std::to_string(frames)).get<std::string>(),
                                 std::regex(R"([^%]+(%2B)*[^%]*%7C[0-9]+)")))
        << two.at("detail_code_" + std::to_string(frames));
    ++frames;
  }
  EXPECT_GE(frames, 1) << c.step;
  EXPECT_LE(frames, 8) << c.step;
  int keys = 0;
  // Counting every detail_code_ key also catches keys past a gap, where the while loop stops.
  for (const auto& [key, value] : two.items()) keys += key.starts_with("detail_code_");
  EXPECT_EQ(keys, frames) << "numbered from 0 without gaps";
}

// The address sanitizer takes the deadly signals for its own reports: the probe never reaches the
// crash filter there.
#if defined(__SANITIZE_ADDRESS__)
#define SKIP_WHERE_THE_SANITIZER_OWNS_SIGNALS() GTEST_SKIP() << "the address sanitizer handles the deadly signals itself"
#elif defined(__SANITIZE_THREAD__)
// The crash handler reports the crash, as the system's crash filter would: it allocates.
#define SKIP_WHERE_THE_SANITIZER_OWNS_SIGNALS() \
  GTEST_SKIP() << "the thread sanitizer stops a process whose signal handler allocates"
#else
// Expands to nothing elsewhere, so the tests run.
#define SKIP_WHERE_THE_SANITIZER_OWNS_SIGNALS() static_cast<void>(0)
#endif

// The probe's own executable, followed by two hex addresses, all separated by escaped bars.
const std::string kExeModule = R"(report_probe%7C0x[0-9a-f]+%7C0x[0-9a-f]+)";

TEST(CrashFilter, ACrashYieldsTheTwoEventsTheLogLinesAndEndsByItsSignal) {
  SKIP_WHERE_THE_SANITIZER_OWNS_SIGNALS();
  const CrashCase cases[] = {
      {"segv-thread", SIGSEGV, 3221225477u, kExeModule},
      {"overflow", SIGSEGV, 3221225477u, kExeModule},  // the handler runs on the thread's signal stack
      {"abort", SIGABRT, 0x40000015u, R"([^%]+%7C0x[0-9a-f]+%7C0x[0-9a-f]+)"},
      {"jump", SIGSEGV, 3221225477u, "Unknown%7C0x0%7C0x10"},
  };
  for (const CrashCase& c : cases) {
    testing_support::TempMachineRoot root;
    testing_support::Devserver server(root);
    ASSERT_TRUE(server.ready());
    // An exit by signal is expected back from RunProbe as 128 plus the signal number.
    EXPECT_EQ(report_test::RunProbe({"filter", c.step}), 128 + c.signal) << c.step;
    std::vector<Json> crashes = report_test::WaitForEvents(server, 2, Named("installer_crash"));
    // Events the crashing run left stored are sent by a second run.
    if (crashes.size() < 2) {
      auto drain = report_test::StartProbe({"wait-stop", "shutdown"});
      crashes = report_test::WaitForEvents(server, 2, Named("installer_crash"));
      report_test::ReleaseProbe(root);
      EXPECT_EQ(drain->Wait(60000), 0);
    }
    ExpectCrashEvents(crashes, c);

    const std::string log = FileText(ProductTemp(root) / "velmora_install.log");
    size_t at = 0;
    // Each line is searched from where the previous one was found, so the lines must appear in
    // this order.
    for (const char* line : {"[operator ()]: Crash detected! Code: 0x", "[operator ()]: Module: ",
                             "[operator ()]: frames ", "[operator ()]: [0] "}) {
      const size_t found = log.find(line, at);
      ASSERT_NE(found, std::string::npos) << c.step << ": " << line << " in order";
      at = found;
    }
  }
}

TEST(CrashFilter, AHandlerStuckOnALockHeldAtTheCrashStillEndsTheProcess) {
  SKIP_WHERE_THE_SANITIZER_OWNS_SIGNALS();
  testing_support::TempMachineRoot root;
  // The test passes only if the probe still ends by SIGSEGV rather than hanging.
  EXPECT_EQ(report_test::RunProbe({"filter", "deadlock"}), 128 + SIGSEGV);
}

TEST(CrashFilter, CrashEventsStoredWhileTheServerRefusesArriveAfterARestart) {
  SKIP_WHERE_THE_SANITIZER_OWNS_SIGNALS();
  testing_support::TempMachineRoot root;
  testing_support::Devserver server(root);
  ASSERT_TRUE(server.ready());
  // While uploads are refused, the crash events cannot leave the crashing run and must be stored.
  ASSERT_TRUE(server.AddAnalyticsFault({{"mode", "refuse"}}));
  ASSERT_EQ(report_test::RunProbe({"filter", "segv-thread"}), 128 + SIGSEGV);
  EXPECT_TRUE(server.AnalyticsEvents().empty());
  // Lifting the fault lets the restarted probe send what the crashed run stored.
  ASSERT_TRUE(server.AnalyticsControl({{"reset", true}}));
  auto restart = report_test::StartProbe({"wait-stop", "shutdown"});
  ASSERT_TRUE(restart);
  const std::vector<Json> crashes = report_test::WaitForEvents(server, 2, Named("installer_crash"));
  report_test::ReleaseProbe(root);
  EXPECT_EQ(restart->Wait(60000), 0);
  ExpectCrashEvents(crashes, {"segv-thread", SIGSEGV, 3221225477u, kExeModule});
}

}  // namespace

}  // namespace report
