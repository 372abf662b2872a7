// The desktop's tools as the installer runs them: each runs as the machine's account, runs exactly
// the file its check passed (whatever is swapped in after the check), and is taken only from a file
// that no other account can change, nor any folder on the way to it.
#include "platform/process/desktop_tool.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/core/environment.h"
#include "platform/core/machine_root.h"
#include "platform/core/wide_text.h"
#include "platform/process/web_page.h"
#include "platform/shell/clipboard.h"
#include "platform/shell/folder_picker.h"
#include "tests/support/child_process.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_machine_root.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// An account that is not the test's: the desktop user, and the other account of the hostile cases.
constexpr uid_t kNobody = 65534;

std::string TextOf(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// What a tool wrote to `path` once it is there; empty when nothing came within a generous time.
std::string WaitForText(const fs::path& path) {
  for (auto waited = 0ms; waited < 30s; waited += 10ms) {
    if (fs::exists(path)) {
      const std::string text = TextOf(path);
      if (!text.empty() && text.back() == '\n') return text;
    }
    std::this_thread::sleep_for(10ms);
  }
  return {};
}

// A folder of tools outside the machine root, root's own and readable by all, with a desktop named
// for the test's life; removed at the end.
class ToolShelf {
 public:
  ToolShelf() {
    std::string pattern = (fs::temp_directory_path() / "tessaro-tools-XXXXXX").string();
    EXPECT_NE(::mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
    fs::permissions(folder_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
    platform::PutEnvironmentValue("DISPLAY", ":97");
    platform::PutEnvironmentValue("WAYLAND_DISPLAY", "");
  }
  ~ToolShelf() {
    platform::SetDesktopToolCheckedHookForTesting(nullptr);
    platform::PutEnvironmentValue("DISPLAY", "");
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
  ToolShelf(const ToolShelf&) = delete;
  ToolShelf& operator=(const ToolShelf&) = delete;

  const fs::path& folder() const { return folder_; }

  // A folder below the shelf, made with `mode` and given to `owner`.
  fs::path Folder(const fs::path& relative, mode_t mode, uid_t owner = 0) const {
    const fs::path path = folder_ / relative;
    fs::create_directories(path);
    EXPECT_EQ(::chmod(path.c_str(), mode), 0);
    EXPECT_EQ(::chown(path.c_str(), owner, owner), 0);
    return path;
  }
  // A shell script that anyone may read and run, owned by `owner`.
  static fs::path Script(const fs::path& path, const std::string& body, uid_t owner = 0) {
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    EXPECT_EQ(::chmod(path.c_str(), 0755), 0);
    EXPECT_EQ(::chown(path.c_str(), owner, owner), 0);
    return path;
  }

 private:
  fs::path folder_;
};

// One of the desktop's tools: the setting that names it and how the installer comes to run it. A
// stand-in for it ends by printing the answer a folder dialog gives.
struct ToolUse {
  const char* setting;
  std::function<void()> use;
};

std::vector<ToolUse> EveryTool(const fs::path& answer) {
  return {
      {"url_opener", [] { EXPECT_EQ(platform::OpenWebPage("https://support.example/page"), 0u); }},
      {"clipboard_tool",
       [] {
         ASSERT_TRUE(platform::OpenClipboard().ok());
         const std::string text = "diagnosis";
         platform::GlobalHandle block = *platform::GlobalAlloc(text.size() + 1);
         std::copy(text.begin(), text.end(), static_cast<char*>(*platform::GlobalLock(block)));
         static_cast<void>(platform::GlobalUnlock(block));
         if (!platform::SetClipboardData(platform::kClipboardText, block).ok()) platform::GlobalFree(block);
         EXPECT_TRUE(platform::CloseClipboard().ok());
       }},
      {"folder_picker_tool",
       [answer] { EXPECT_EQ(platform::BrowseForFolder(0), std::optional<platform::WString>(answer.u16string())); }},
  };
}

bool PlaysTwoUsers() { return ::geteuid() == 0; }

// Every tool runs as the process that starts it, which works as the machine's account: root in
// root's own machine, and the account itself in its own. The folder dialog's answer still comes
// back.
TEST(DesktopTool, EachToolRunsAsTheMachinesAccount) {
  testing_support::TempMachineRoot root;
  ToolShelf shelf;
  // The account each tool ran as, one after the other.
  const auto use_every_tool = [&] {
    std::string ran_as;
    for (const ToolUse& tool : EveryTool(root.dir())) {
      SCOPED_TRACE(tool.setting);
      const fs::path ran = root.dir() / (std::string(tool.setting) + ".ran");
      const fs::path script = shelf.folder() / tool.setting;
      if (!fs::exists(script)) {
        ToolShelf::Script(script, "id -u > '" + ran.string() + ".part'\nmv '" + ran.string() + ".part' '" +
                                      ran.string() + "'\necho '" + root.dir().string() + "'");
      }
      fs::remove(ran);
      root.SetSettings({{tool.setting, script.string()}, {"desktop_tools", true}});
      tool.use();
      std::string text = WaitForText(ran);
      if (!text.empty()) text.back() = ' ';
      ran_as += text;
    }
    return ran_as;
  };
  const std::string own = std::to_string(::geteuid()) + " ";
  EXPECT_EQ(use_every_tool(), own + own + own);
  if (!PlaysTwoUsers()) return;
  // 65534 in a machine of its own.
  ASSERT_EQ(::chown(root.dir().c_str(), kNobody, kNobody), 0);
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root.dir())) {
    ASSERT_EQ(::lchown(entry.path().c_str(), kNobody, kNobody), 0);
  }
  auto account = testing_support::ChildProcess::Fork([&](int out) {
    if (!testing_support::DropToAccount(kNobody)) return 2;
    testing_support::WriteLine(out, use_every_tool());
    return testing::Test::HasFailure() ? 3 : 0;
  });
  std::string line;
  ASSERT_TRUE(account->ReadLine(&line, 60000));
  const std::string theirs = std::to_string(kNobody) + " ";
  EXPECT_EQ(line, theirs + theirs + theirs);
  EXPECT_EQ(account->Wait(60000), 0);
}

// A tool named through the desktop user's link: the check follows the link to a trusted file, and
// the user points the link at a program of their own before the run. What runs is the file that
// was checked.
TEST(DesktopTool, WhatRunsIsTheFileThatWasCheckedWhateverIsSwappedInAfter) {
  if (!PlaysTwoUsers()) GTEST_SKIP() << "needs root to play the desktop user";
  testing_support::TempMachineRoot root;
  ToolShelf shelf;
  const fs::path ran = root.dir() / "ran";
  const auto tool_body = [&](const std::string& who) {
    return "echo " + who + " > '" + ran.string() + ".part'\nmv '" + ran.string() + ".part' '" + ran.string() +
           "'\necho '" + root.dir().string() + "'";
  };
  const fs::path trusted = ToolShelf::Script(shelf.folder() / "trusted", tool_body("trusted"));
  const fs::path users = shelf.Folder("home", 0755, kNobody);
  const fs::path own = ToolShelf::Script(users / "own", tool_body("own"), kNobody);
  const fs::path link = users / "tool";
  for (const ToolUse& tool : EveryTool(root.dir())) {
    SCOPED_TRACE(tool.setting);
    fs::remove(ran);
    fs::remove(link);
    fs::create_symlink(trusted, link);
    platform::SetDesktopToolCheckedHookForTesting([&] {
      fs::remove(link);
      fs::create_symlink(own, link);
    });
    root.SetSettings({{tool.setting, link.string()}, {"desktop_tools", true}});
    tool.use();
    EXPECT_EQ(WaitForText(ran), "trusted\n");
    platform::SetDesktopToolCheckedHookForTesting(nullptr);
  }
}

// Only a file that no other account can change is run, reached through folders that no other
// account can change either: a folder anyone may write to can have its entries replaced, unless it
// keeps them to their owners (the sticky bit, as the temporary folder does). A link is followed to
// its end, and what is checked is where it ends.
TEST(DesktopTool, OnlyAFileNoOtherAccountCanChangeOnAWayNoneCanChangeIsRun) {
  if (!PlaysTwoUsers()) GTEST_SKIP() << "needs root to play another account";
  testing_support::TempMachineRoot root;
  ToolShelf shelf;
  const fs::path ran = root.dir() / "ran";
  const std::string body = "touch '" + ran.string() + "'\necho '" + root.dir().string() + "'";
  const fs::path open_to_all = shelf.Folder("open", 0777);
  const fs::path kept_to_owners = shelf.Folder("sticky", 01777);
  const fs::path others = shelf.Folder("others", 0755, kNobody);
  const fs::path fine = ToolShelf::Script(shelf.folder() / "fine", body);
  const fs::path through_link = shelf.folder() / "link-to-fine";
  fs::create_symlink(fine, through_link);
  const fs::path link_to_others = shelf.folder() / "link-to-others";
  fs::create_symlink(ToolShelf::Script(others / "tool", body), link_to_others);
  struct Case {
    const char* what;
    fs::path tool;
    bool runs;
  } cases[] = {
      {"in root's folder", fine, true},
      {"through a link to root's file", through_link, true},
      {"below a folder anyone may write to", ToolShelf::Script(shelf.Folder("open/bin", 0755) / "tool", body), false},
      {"below a sticky folder", ToolShelf::Script(shelf.Folder("sticky/bin", 0755) / "tool", body), true},
      {"in another account's folder", ToolShelf::Script(others / "root-owned", body), false},
      {"another account's file", ToolShelf::Script(shelf.folder() / "theirs", body, kNobody), false},
      {"through a link to another account's file", link_to_others, false},
      {"a folder anyone may write to itself", ToolShelf::Script(open_to_all / "tool", body), false},
      {"a sticky folder itself, root's file", ToolShelf::Script(kept_to_owners / "tool", body), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(ran);
    root.SetSettings({{"folder_picker_tool", c.tool.string()}, {"desktop_tools", true}});
    const std::optional<platform::WString> picked = platform::BrowseForFolder(0);
    EXPECT_EQ(picked.has_value(), c.runs);
    EXPECT_EQ(fs::exists(ran), c.runs);
  }
}

// Runs `tool` as the installer runs a desktop tool and waits for its end: what it printed, or why
// it did not run.
platform::Result<std::string> RunAndRead(const fs::path& tool) {
  platform::Result<platform::TrustedCodeFile> checked = platform::OpenTrustedHostCodeFile(tool);
  if (!checked.ok()) return checked.status();
  platform::DesktopToolRun run;
  run.keep_output = true;
  run.limit = 60s;
  platform::Result<platform::DesktopToolEnd> end = platform::RunDesktopTool(*checked, run);
  if (!end.ok()) return end.status();
  return end->output;
}

// Names another place as the process's machine root for the object's life.
class MachineRootAt {
 public:
  MachineRootAt(const fs::path& place, const fs::path& usual) : usual_(usual) {
    platform::PutEnvironmentValue(platform::kMachineRootEnv, place.string());
  }
  ~MachineRootAt() { platform::PutEnvironmentValue(platform::kMachineRootEnv, usual_.string()); }
  MachineRootAt(const MachineRootAt&) = delete;
  MachineRootAt& operator=(const MachineRootAt&) = delete;

 private:
  fs::path usual_;
};

// With root's rights a tool runs only in root's own machine: where another account can change the
// machine root (a folder or link on the way to it, or a file in it that chooses programs), the
// machine is that account's, and where more can, or it cannot be told, nobody's for sure. There
// the tool does not run at all: such a run becomes the account from its first step.
TEST(DesktopTool, WithRootsRightsAToolRunsOnlyInRootsOwnMachine) {
  if (!PlaysTwoUsers()) GTEST_SKIP() << "needs root to play the desktop user";
  testing_support::TempMachineRoot root;
  ToolShelf shelf;
  const fs::path who = ToolShelf::Script(shelf.folder() / "who", "id -u");
  const fs::path users = shelf.Folder("home", 0755, kNobody);
  const fs::path link = users / "machine";
  fs::create_symlink(root.dir(), link);
  const fs::path inside_users = shelf.Folder("home/inner", 0755);
  const fs::path with_their_settings = shelf.Folder("settings-theirs", 0755);
  std::ofstream(with_their_settings / "settings.json") << "{}";
  ASSERT_EQ(::chown((with_their_settings / "settings.json").c_str(), kNobody, kNobody), 0);
  shelf.Folder("open", 0777);
  const fs::path below_open = shelf.Folder("open/machine", 0755);
  const fs::path two_accounts = shelf.Folder("two", 0755, kNobody);
  std::ofstream(two_accounts / "machine.json") << "{}";
  ASSERT_EQ(::chown((two_accounts / "machine.json").c_str(), kNobody - 1, kNobody - 1), 0);
  shelf.Folder("sticky", 01777);
  const std::string root_runs = "0\n";
  struct Case {
    const char* what;
    fs::path machine_root;
    std::optional<std::string> printed;  // none: the tool does not run
  } cases[] = {
      {"root's machine root", root.dir(), root_runs},
      {"nothing yet at the machine root's place in root's folder", shelf.folder() / "missing", root_runs},
      {"root's machine root through the user's link", link, std::nullopt},
      {"root's machine root in the user's folder", inside_users, std::nullopt},
      {"root's machine root whose settings the user owns", with_their_settings, std::nullopt},
      {"a folder anyone may write to on the way", below_open, std::nullopt},
      {"the user's machine root whose description another account owns", two_accounts, std::nullopt},
      {"nothing yet at the machine root's place where anyone may make it", shelf.folder() / "sticky" / "missing",
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const MachineRootAt place(c.machine_root, root.dir());
    const platform::Result<std::string> printed = RunAndRead(who);
    if (c.printed) {
      ASSERT_TRUE(printed.ok()) << printed.Text();
      EXPECT_EQ(*printed, *c.printed);
    } else {
      EXPECT_FALSE(printed.ok()) << "ran and printed " << *printed;
      if (!printed.ok()) {
        EXPECT_EQ(printed.error(), platform::kErrorAccessDenied) << printed.Text();
      }
    }
  }
}

// A script that would run with root's rights names its interpreter by path, and the kernel runs
// whatever that path leads to. It runs only where its interpreter passes the check a tool passes,
// and then from that check's descriptor.
TEST(DesktopTool, AScriptRunsAsRootOnlyThroughAnInterpreterNoOtherAccountCanChange) {
  if (!PlaysTwoUsers()) GTEST_SKIP() << "needs root to play another account";
  testing_support::TempMachineRoot root;
  ToolShelf shelf;
  const fs::path users = shelf.Folder("home", 0755, kNobody);
  const fs::path their_shell = users / "sh";
  fs::copy_file("/bin/sh", their_shell);
  ASSERT_EQ(::chown(their_shell.c_str(), kNobody, kNobody), 0);
  const fs::path roots_shell_in_their_folder = users / "root-sh";
  fs::copy_file("/bin/sh", roots_shell_in_their_folder);
  const fs::path link_to_shell = users / "link-sh";
  fs::create_symlink("/bin/sh", link_to_shell);
  const fs::path script_interpreter = ToolShelf::Script(shelf.folder() / "interpreter-script", "exec /bin/sh \"$@\"");
  // A shell of the other account's that this test's search path finds first: it only records that
  // it ran.
  const fs::path their_bin = shelf.Folder("their-bin", 0755, kNobody);
  const fs::path planted_ran = shelf.folder() / "planted-ran";
  ToolShelf::Script(their_bin / "sh", "echo ran > '" + planted_ran.string() + "'", kNobody);
  const testing_support::ScopedEnv searched(
      "PATH", their_bin.string() + ":" + platform::EnvironmentValue("PATH").value_or("/usr/bin:/bin"));
  struct Case {
    const char* what;
    std::string first_line;
    bool runs;
  } cases[] = {
      {"the system's shell", "#!/bin/sh", true},
      {"the system's shell with an argument", "#! /bin/sh -e", true},
      {"through a link to the system's shell", "#!" + link_to_shell.string(), true},
      {"another account's shell", "#!" + their_shell.string(), false},
      {"root's shell in another account's folder", "#!" + roots_shell_in_their_folder.string(), false},
      {"a shell named without a path", "#!sh", false},
      {"an interpreter that is a script", "#!" + script_interpreter.string(), false},
      {"env, which runs the program its line names", "#!/usr/bin/env sh", false},
      {"env splitting its line into another account's shell", "#!/usr/bin/env -S " + their_shell.string(), false},
      {"nice, which runs the shell it finds in the search path", "#!/usr/bin/nice sh", true},
      {"nohup, likewise", "#!/usr/bin/nohup sh", true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(planted_ran);
    const fs::path script = shelf.folder() / ("script-" + std::to_string(n++));
    std::ofstream(script) << c.first_line << "\necho ran as $(id -u)\n";
    ASSERT_EQ(::chmod(script.c_str(), 0755), 0);
    const platform::Result<std::string> printed = RunAndRead(script);
    if (c.runs) {
      ASSERT_TRUE(printed.ok()) << printed.Text();
      EXPECT_EQ(*printed, "ran as 0\n");
    } else {
      EXPECT_FALSE(printed.ok()) << "ran and printed " << *printed;
      if (!printed.ok()) {
        EXPECT_EQ(printed.error(), platform::kErrorAccessDenied) << printed.Text();
      }
    }
    EXPECT_FALSE(fs::exists(planted_ran)) << "the other account's shell ran with root's rights";
  }
}

// Restores a signal's disposition at the end of a scope.
class SignalDisposition {
 public:
  SignalDisposition(int signal, void (*handler)(int)) : signal_(signal) {
    struct sigaction wanted {};
    wanted.sa_handler = handler;
    ::sigaction(signal_, &wanted, &previous_);
  }
  ~SignalDisposition() { ::sigaction(signal_, &previous_, nullptr); }
  SignalDisposition(const SignalDisposition&) = delete;
  SignalDisposition& operator=(const SignalDisposition&) = delete;

 private:
  int signal_;
  struct sigaction previous_ {};
};

// A tool that stops reading its input while the input is still being given: the input ends there,
// and the caller, which has not set SIGPIPE aside, goes on to read the tool's end.
TEST(DesktopTool, AToolThatStopsReadingEndsItsInputNotItsCaller) {
  testing_support::TempMachineRoot root;
  ToolShelf shelf;
  const SignalDisposition standard(SIGPIPE, SIG_DFL);
  const fs::path tool = ToolShelf::Script(shelf.folder() / "stops-reading", "exec 0<&-\nsleep 1\nexit 3");
  platform::Result<platform::TrustedCodeFile> checked = platform::OpenTrustedHostCodeFile(tool);
  ASSERT_TRUE(checked.ok()) << checked.Text();
  platform::DesktopToolRun run;
  run.input = std::string(4 << 20, 'x');
  run.limit = 60s;
  platform::Result<platform::DesktopToolEnd> end = platform::RunDesktopTool(*checked, run);
  ASSERT_TRUE(end.ok()) << end.Text();
  EXPECT_EQ(end->exit_code, 3);
}

}  // namespace
