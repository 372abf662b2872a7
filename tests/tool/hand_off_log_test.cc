// The log lines of the hand-off tasks; the logger opens once per process, so they run in a second
// run of this program that logs into the test's machine root.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/fake_clock.h"
#include "base/logger.h"
#include "base/product_env.h"
#include "src/tool/cancel_install.h"
#include "src/tool/check_environment.h"
#include "src/tool/installer_state.h"
#include "tests/src/log_lines.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_machine_root.h"

namespace tool {

namespace {

using namespace std::chrono_literals;
using testing::ElementsAreArray;
using testing::Pair;

TEST(HandOffLog, EachTaskLogsItsLines) {
  if (testing_support::ChildMark() == "hand-off-log") {
    base::MultiInst::Instance().Init(u"Tessaro");
    base::Logger::Instance().Open("velmora_install", std::ios::app);
    Uninstall();
    SendInstallerState("cancel_install", "sdk", std::nullopt);  // no SDK listens
    IsWebviewReady();
    {
      base::FakeClock clock;
      base::ScopedClockOverride use(clock);
      std::atomic<int> webview_calls = 0, working_calls = 0;
      StoreChecks checks{[&] { return ++webview_calls == 2; }, [&] { return ++working_calls == 1; }};
      CheckEnvironmentThread poll(false, [](int32_t) {}, checks);
      // Each pause follows a test of the store, but for the ready web view: pause i follows test
      // i + 1, or i + 2 after the web view phase.
      for (int pause = 0; pause < 17; ++pause) {
        while (webview_calls + working_calls <= pause + (pause > 0 ? 1 : 0)) std::this_thread::sleep_for(1ms);
        if (!clock.WaitForBlocked(1)) return;
        clock.Advance(2s);
      }
      while (!poll.ended()) std::this_thread::sleep_for(1ms);
    }
    base::Logger::Instance().Close();
    return;
  }
  testing_support::TempMachineRoot root;
  testing_support::ProgramRun run = testing_support::RunTestInChild("HandOffLog.EachTaskLogsItsLines", "hand-off-log");
  ASSERT_EQ(run.exit_code, 0) << run.out;
  std::vector<testing::Matcher<std::pair<std::string, std::string>>> expected = {
      Pair("Uninstall", "uninstaller not exist."),
      Pair("SendInstallerState", "send state:cancel_install"),
      Pair("SendInstallerState", "send ipc to pczqvsdk failed. is uac mode:true"),
      Pair("SendInstallerState", "send ipc to pczqvsdk uac failed.is uac mode:false"),
      // Until a machine's processes are those of its root, another test's store may be found; its
      // query then goes unanswered in this root.
      testing::AnyOf(Pair("QueryStoreState", "process not exist"),
                     Pair("QueryStoreState", "query store state failed. not get value")),
      Pair("operator ()", "check webview failed"),
      Pair("operator ()", "app store process exist"),
      Pair("operator ()", "check env working success"),
  };
  for (int i = 0; i < 16; ++i) expected.push_back(Pair("operator ()", "check env working failed"));
  expected.push_back(Pair("operator ()", "check env working failed to many times. notify time out"));
  EXPECT_THAT(testing_support::ReadLogLines(), ElementsAreArray(expected));
}

}  // namespace

}  // namespace tool
