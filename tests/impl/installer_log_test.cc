// The log lines of the IPC handlers and the task's routines; the logger opens once per process, so
// they run in a second run of this program that logs into the test's machine root.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/logger.h"
#include "base/product_env.h"
#include "src/impl/installer_ipc_handlers.h"
#include "tests/impl/task_test_support.h"
#include "tests/src/log_lines.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_machine_root.h"

namespace impl {

namespace {

using json = nlohmann::json;
using testing::ElementsAre;
using testing::Pair;
using testing::StartsWith;

// Calls the handler registered for msg_id directly, with a packet from VezkPczqvSdk to
// VezkInstaller carrying data; the lookup result is dereferenced without a check, so msg_id must
// be one that RegisterInstallerIpcHandlers added.
void DeliverToHandler(ipc::IpcContext& context, int32_t msg_id, const json& data) {
  (*context.messages().Find(msg_id))(std::make_shared<ipc::IpcPacket>(ipc::VezkPczqvSdk, ipc::VezkInstaller, msg_id,
                                                                     data, false));
}

// The test runs in two roles: the parent makes the machine root, reruns this very test in a child
// marked "installer-log" and then reads the log; the child drives the handlers and the task
// routines so that they write the lines.
TEST(InstallerLog, HandlersAndRoutinesLogTheirLines) {
  if (testing_support::ChildMark() == "installer-log") {
    base::MultiInst::Instance().Init(u"Tessaro");
    // Append mode adds to whatever the log file already holds instead of truncating it.
    base::Logger::Instance().Open("velmora_install", std::ios::app);
    impl_test::RecordingHost host;
    ipc::IpcContext context;
    RegisterInstallerIpcHandlers(context, host, false);
    // All eight keys are present and the status is "installed", so the handler logs only that it
    // ignores the status.
    json status = {{"pkgname", "p"}, {"actualPkgname", ""}, {"percent", ""},         {"status", "installed"},
                   {"completedLength", ""}, {"totalLength", ""}, {"downloadSpeed", ""}, {"engineProgress", false}};
    DeliverToHandler(context, ipc::kMsgInstallStateIn, status);
    // Without engineProgress the same message fails to parse with out_of_range 403, which is the
    // second expected line.
    status.erase("engineProgress");
    DeliverToHandler(context, ipc::kMsgInstallStateIn, status);
    // A code given as the string "2" instead of a number gives type_error 302.
    DeliverToHandler(context, ipc::kMsgInstallCtrl, {{"code", "2"}});
    // This one message yields two lines: the parameters are logged as received, then app_id "../x"
    // is rejected with other_error 501.
    DeliverToHandler(context, ipc::kMsgInstallerParams, {{"app_id", "../x"}, {"pseudo_protocol", ""}});
    DeliverToHandler(context, ipc::kMsgCheckEnvironment, {{"result", 1}});
    // The object above is logged and accepted, while this array is logged and then fails to parse,
    // so this call gives two lines.
    DeliverToHandler(context, ipc::kMsgCheckEnvironment, json::array());
    impl_test::TestEngine engine;
    impl_test::ScriptedTask task({}, engine.context(), 1);
    // Each routine logs a line whose function and message are both its own name, in the order
    // called.
    task.NotifyStart();
    task.NotifyInstallStart();
    task.NotifyInstalling(0, 1);
    task.NotifyInstallEnd();
    task.NotifyError();
    task.NotifyCancel();
    task.NotifyComplete();
    base::Logger::Instance().Close();
    return;
  }
  testing_support::TempMachineRoot root;
  testing_support::ProgramRun run = testing_support::RunTestInChild("InstallerLog.HandlersAndRoutinesLogTheirLines",
                                                                    "installer-log");
  ASSERT_EQ(run.exit_code, 0) << run.out;
  std::vector<std::pair<std::string, std::string>> lines;  // the database's own lines left out
  // Only Handle* and Notify* lines are kept, so ElementsAre below checks both the count and the
  // order of exactly these fifteen lines.
  for (auto& line : testing_support::ReadLogLines()) {
    if (line.first.starts_with("Handle") || line.first.starts_with("Notify")) lines.push_back(std::move(line));
  }
  // The messages must match the handlers' text as logged, including the spelling "envrionment";
  // StartsWith covers lines whose tails come from the JSON parser.
  EXPECT_THAT(
      lines,
      ElementsAre(
          Pair("HandleInstallStatusMessage", "Ignore handle status in installer, status:installed"),
          Pair("HandleInstallStatusMessage",
               "Json parse error, please check InstallerAppInstallState, "
               "[json.exception.out_of_range.403] key 'engineProgress' not found"),
          Pair("HandleInstallCtrlMessage",
               "Json parse error, please check InstallCtrl, [json.exception.type_error.302] type must be number, but is "
               "string"),
          Pair("HandleInstallerParamsMessage", R"(InstallParamsChange: {"app_id":"../x","pseudo_protocol":""})"),
          Pair("HandleInstallerParamsMessage",
               StartsWith("Json parse error, please check InstallerParams, [json.exception.other_error.501] app_id is not")),
          Pair("HandleCheckEnvironmentMessage", R"(check envrionment: {"result":1})"),
          Pair("HandleCheckEnvironmentMessage", "check envrionment: []"),
          Pair("HandleCheckEnvironmentMessage", StartsWith("Json parse error, please check CheckEnvironmentResultMessage, ")),
          Pair("NotifyStart", "NotifyStart"), Pair("NotifyInstallStart", "NotifyInstallStart"),
          Pair("NotifyInstalling", "NotifyInstalling"), Pair("NotifyInstallEnd", "NotifyInstallEnd"),
          Pair("NotifyError", "NotifyError"), Pair("NotifyCancel", "NotifyCancel"),
          Pair("NotifyComplete", "NotifyComplete")));
}

}  // namespace

}  // namespace impl
