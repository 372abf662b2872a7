// The log lines of the task's operations; the logger opens once per process, so the operations run
// in a second run of this program that logs into the test's machine root.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/logger.h"
#include "base/product_env.h"
#include "base/text_conv.h"
#include "platform/core/host_path.h"
#include "src/tool/auto_continue_install.h"
#include "tests/src/log_lines.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_machine_root.h"

namespace tool {

namespace fs = std::filesystem;
using namespace auto_continue;

}  // namespace tool

using testing::ElementsAre;
using testing::Pair;
using testing::StartsWith;

namespace tool {

namespace {

// In the child marked "auto-continue-log" the test opens the logger in append mode and runs the
// operations. In the parent it makes the machine root, runs the child and compares the logged
// lines in order.
TEST(AutoContinueLog, EachOutcomeLogsItsLine) {
  if (testing_support::ChildMark() == "auto-continue-log") {
    base::MultiInst::Instance().Init(u"Tessaro");
    base::Logger::Instance().Open("velmora_install", std::ios::app);
    TryGetContinueInstallTaskInfo();  // no data root: nothing logged
    // With no data root the remove logs "data dir not exist" and nothing else.
    RemoveContinueInstallTask(R"({"app_id":"a"})", 1, 0);
    // Count 3 is at the limit: refused and logged with the count and the limit.
    SaveContinueInstallTaskInfo({3, R"({"app_id":"a"})", "", 0});
    SaveContinueInstallTaskInfo({1, R"({"app_id":"a"})", "", 0});
    // Replacing the saved task with "{}" makes the next read fail to parse, since a whole task
    // needs all four members.
    std::ofstream(*platform::ToHostPath(ContinueInstallTaskFile()), std::ios::binary) << "{}";
    TryGetContinueInstallTaskInfo();
    // The file is removed with code 0, then the report inside the remove logs a parse failure for
    // "not json". The next remove finds no file.
    RemoveContinueInstallTask("not json", 1, 0);
    RemoveContinueInstallTask(R"({"app_id":"a"})", 1, 0);
    base::Logger::Instance().Close();
    return;
  }
  testing_support::TempMachineRoot root;
  testing_support::ProgramRun run = testing_support::RunTestInChild("AutoContinueLog.EachOutcomeLogsItsLine", "auto-continue-log");
  ASSERT_EQ(run.exit_code, 0) << run.out;
  // The parent initialises the instance itself, so ContinueInstallTaskFile gives the path the
  // child logged.
  base::MultiInst::Instance().Init(u"Tessaro");
  const std::string file = base::WideToUtf8(ContinueInstallTaskFile());
  EXPECT_THAT(testing_support::ReadLogLines(),
              ElementsAre(Pair("RemoveContinueInstallTask", "data dir not exist"),
                          Pair("SaveContinueInstallTaskInfo", "save continue install task limit! 3 3"),
                          Pair("SaveContinueInstallTaskInfo", "save task info " + file),
                          Pair("TryGetContinueInstallTaskInfo", StartsWith("try get task info. parse json failed e:")),
                          Pair("RemoveContinueInstallTask", "remove continue install task file. path " + file + " code 0"),
                          Pair("report", StartsWith("auto continue install. report. parse json failed e:")),
                          Pair("RemoveContinueInstallTask", "task file not exist")));
}

}  // namespace

}  // namespace tool
