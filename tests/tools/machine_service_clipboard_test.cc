// The admin tool's service and clipboard commands, run as processes of their own.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/shell/clipboard.h"
#include "platform/registry/services.h"
#include "platform/core/win_error.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_machine_root.h"

using testing_support::RunMachineTool;

TEST(MachineServices, AddListDelete) {
  testing_support::TempMachineRoot root;
  root.DescribeMachine({{"elevated", false}});  // the administrator needs no elevation
  // A driver service with an image path.
  EXPECT_EQ(RunMachineTool(root.dir(), {"service", "add", "GET_VT", "--driver", "--image", "C:\\x\\cpuinfo_signed.sys"}).exit_code, 0);
  // An ordinary service, added in the running state.
  EXPECT_EQ(RunMachineTool(root.dir(), {"service", "add", "Beta", "--running"}).exit_code, 0);
  // Adding get_vt fails because GET_VT exists, since service names ignore case; stderr carries the
  // numbered error.
  auto again = RunMachineTool(root.dir(), {"service", "add", "get_vt"});
  EXPECT_NE(again.exit_code, 0);
  EXPECT_NE(again.err.find("1073"), std::string::npos) << again.err;

  auto listed = RunMachineTool(root.dir(), {"service", "list"});
  EXPECT_EQ(listed.exit_code, 0);
  // Beta comes first although it was added second; the columns are name, state, type in hex,
  // start, display name (the name again) and image, which is empty for Beta.
  EXPECT_EQ(listed.out,
            "Beta\trunning\ttype=0x10\tstart=3\tBeta\t\n"
            "GET_VT\tstopped\ttype=0x1\tstart=3\tGET_VT\tC:\\x\\cpuinfo_signed.sys\n");

  // What the tool made is what the product sees.
  root.DescribeMachine({{"elevated", true}});
  // Starting the service that the tool made running reports that it is already running.
  EXPECT_EQ(platform::StartService(u"Beta"), platform::kErrorServiceAlreadyRunning);
  EXPECT_EQ(RunMachineTool(root.dir(), {"service", "delete", "GET_VT"}).exit_code, 0);
  EXPECT_EQ(platform::OpenService(u"GET_VT"), platform::kErrorServiceDoesNotExist);
  // A second delete of the same service fails.
  EXPECT_NE(RunMachineTool(root.dir(), {"service", "delete", "GET_VT"}).exit_code, 0);
}

TEST(MachineClipboard, ShowSetAndOneProcessAtATime) {
  testing_support::TempMachineRoot root;
  // show fails before any text has been recorded.
  EXPECT_NE(RunMachineTool(root.dir(), {"clipboard", "show"}).exit_code, 0);  // nothing recorded yet
  EXPECT_EQ(RunMachineTool(root.dir(), {"clipboard", "set", "诊断 42"}).exit_code, 0);
  // The text the tool set is read here unchanged.
  EXPECT_EQ(platform::RecordedClipboardText(), "诊断 42");
  auto shown = RunMachineTool(root.dir(), {"clipboard", "show"});
  EXPECT_EQ(shown.exit_code, 0);
  EXPECT_EQ(shown.out, "诊断 42\n");

  // While this process has the clipboard open, another process cannot open it.
  ASSERT_TRUE(platform::OpenClipboard().ok());
  // A second open by the same owner succeeds, and the single CloseClipboard below is enough to let
  // the tool in.
  EXPECT_TRUE(platform::OpenClipboard().ok());  // this process again
  auto refused = RunMachineTool(root.dir(), {"clipboard", "set", "from the tool"});
  EXPECT_NE(refused.exit_code, 0);
  // The refused tool reports error 5 on stderr.
  EXPECT_NE(refused.err.find("error 5"), std::string::npos) << refused.err;
  ASSERT_TRUE(platform::CloseClipboard().ok());
  EXPECT_EQ(RunMachineTool(root.dir(), {"clipboard", "set", "from the tool"}).exit_code, 0);
  EXPECT_EQ(platform::RecordedClipboardText(), "from the tool");
}
