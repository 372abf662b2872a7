#include "src/global_config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "platform/process_env.h"
#include "src/installer_options.h"

using testing::Contains;

namespace {

constexpr const char* kChildMark = "TESSARO_GCONFIG_CHILD";

// The process-wide record parses the process's own command line: this test runs itself again with
// installer options after the test runner's own, and the second run checks what it was given.
TEST(GlobalConfig, BuiltFromTheProcessCommandLine) {
  if (std::getenv(kChildMark)) {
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
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string command = std::string(kChildMark) + "=1 timeout 60 '" + self +
                              "' --gtest_filter=GlobalConfig.BuiltFromTheProcessCommandLine"
                              " --mode 2 '--app-id=a b \"quoted\"' --window-left -10 2>&1";
  FILE* child = ::popen(command.c_str(), "r");
  ASSERT_NE(child, nullptr);
  std::string output;
  char buffer[4096];
  while (size_t n = std::fread(buffer, 1, sizeof buffer, child)) output.append(buffer, n);
  const int status = ::pclose(child);
  EXPECT_EQ(status, 0) << output;
  EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

}  // namespace
