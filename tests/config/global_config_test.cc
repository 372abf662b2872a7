#include "src/config/global_config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/core/process_env.h"
#include "src/config/installer_options.h"
#include "tests/support/run_program.h"

using platform::WString;
using testing::Contains;

namespace config {

namespace {

// The process-wide record parses the process's own command line: this test runs itself again with
// installer options after the test runner's own, and the second run checks what it was given.
TEST(GlobalConfig, BuiltFromTheProcessCommandLine) {
  if (testing_support::ChildMark() == "own-command-line") {
    GConfig& g = GlobalConfig();
    EXPECT_EQ(&g, &GlobalConfig());
    EXPECT_EQ(g.parser.program_name(), platform::ExecutablePathW());
    EXPECT_EQ(g.parser.get<WString>(option::kAppId), u"a b \"quoted\"");
    EXPECT_THAT(g.parser.errors(), Contains(u"undefined option: --gtest_filter"));
    g.ParseCmd();
    EXPECT_EQ(g.install_config.install_mode, 2);
    EXPECT_EQ(g.window_left, -10);
    EXPECT_EQ(g.install_config.app_id, "a b \"quoted\"");
    return;
  }
  testing_support::ProgramRun run =
      testing_support::RunTestInChild("GlobalConfig.BuiltFromTheProcessCommandLine", "own-command-line",
                                      {"--mode", "2", "--app-id=a b \"quoted\"", "--window-left", "-10"});
  EXPECT_EQ(run.exit_code, 0) << run.out;
  EXPECT_NE(run.out.find("[  PASSED  ] 1 test"), std::string::npos) << run.out;
}

}  // namespace

}  // namespace config
