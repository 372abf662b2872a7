// The admin tool's link and shell commands, run as processes of their own.
#include <gtest/gtest.h>

#include <fstream>

#include <unistd.h>

#include "platform/shell/change_notify.h"
#include "platform/shell/com.h"
#include "platform/shell/shell_link.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_machine_root.h"

using testing_support::RunMachineTool;
namespace shell = platform::shell;

// Shortcut files saved by this process in the desktop and all-users Start Menu folders under the
// root are listed by a separate tool process.
TEST(MachineLinks, ListsTheLinksOfBothShellFolders) {
  testing_support::TempMachineRoot root;
  // With no links saved yet, the list prints nothing.
  EXPECT_EQ(RunMachineTool(root.dir(), {"link", "list"}).out, "");
  // Both SaveShellLink calls run between Initialize and Uninitialize of the single-threaded
  // apartment.
  platform::com::Initialize(platform::com::Apartment::kSingleThreaded);
  ASSERT_EQ(shell::SaveShellLink({u"C:\\A\\a.exe", u"--from \"2\" "}, u"C:\\Users\\tessaro\\Desktop\\链接.lnk"),
            platform::com::kOk);
  ASSERT_EQ(shell::SaveShellLink({u"C:\\B\\b.exe"},
                                 u"C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\b.lnk"),
            platform::com::kOk);
  platform::com::Uninitialize();
  // A .lnk file holding plain text is listed with "(not a link)" instead of failing the whole
  // command.
  std::ofstream(root.DriveC() / "Users" / "tessaro" / "Desktop" / "z.lnk") << "not a link";

  auto listed = RunMachineTool(root.dir(), {"link", "list"});
  EXPECT_EQ(listed.exit_code, 0);
  // Each row holds the folder, the file name, the target and then the arguments, which are empty
  // for b.lnk; z.lnk appears before 链接.lnk within desktop.
  EXPECT_EQ(listed.out,
            "desktop\tz.lnk\t(not a link)\n"
            "desktop\t链接.lnk\tC:\\A\\a.exe\t--from \"2\" \n"
            "programs\tb.lnk\tC:\\B\\b.exe\t\n");
  // "link" with no subcommand is refused.
  EXPECT_NE(RunMachineTool(root.dir(), {"link"}).exit_code, 0);
}

TEST(MachineShell, PrintsTheRecordedChangeNotifications) {
  testing_support::TempMachineRoot root;
  EXPECT_EQ(RunMachineTool(root.dir(), {"shell", "log"}).out, "");
  // The notification made here is recorded where the tool's "shell log" reads it: the event and
  // the OR-ed flags in hex, then this process's pid.
  shell::ChangeNotify(shell::kShcneAssocChanged, shell::kShcnfDword | shell::kShcnfFlush);
  auto logged = RunMachineTool(root.dir(), {"shell", "log"});
  EXPECT_EQ(logged.exit_code, 0);
  EXPECT_EQ(logged.out, "event=0x08000000\tflags=0x1003\tpid=" + std::to_string(::getpid()) + "\n");
}
