// The admin tool's window commands, between processes of the tool as a person would run them.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "tests/support/child_process.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_machine_root.h"

namespace {

using testing_support::ChildProcess;
using testing_support::RunMachineTool;
using testing_support::TempMachineRoot;

// A "window hold" child left running, and the handle it announced.
struct Holder {
  std::unique_ptr<ChildProcess> process;
  std::string handle;
};

// Started directly rather than through RunMachineTool because the hold must stay running; its
// first line, "handle " followed by the handle, gives the handle, and a shorter line leaves it
// empty, which callers assert against.
Holder Hold(const TempMachineRoot& root, const std::string& class_name, const std::string& message) {
  Holder holder;
  holder.process = ChildProcess::Spawn({testing_support::BinPath("tessaro-machine").string(), "--root",
                                        root.dir().string(), "window", "hold", class_name, message});
  std::string line;
  EXPECT_TRUE(holder.process->ReadLine(&line));
  // rfind at position 0 tests that the line starts with "handle ".
  EXPECT_EQ(line.rfind("handle ", 0), 0u) << line;
  // 7 is the length of "handle ".
  if (line.size() > 7) holder.handle = line.substr(7);
  return holder;
}

TEST(MachineWindows, ListFindPostAndHold) {
  TempMachineRoot root;
  // A fresh root lists no windows.
  EXPECT_EQ(RunMachineTool(root.dir(), {"window", "list"}).out, "");

  Holder installer = Hold(root, "velmora_install", "1044");
  // The message number can be given in hex.
  Holder box = Hold(root, "velmora_install_messagebox", "0x415");
  ASSERT_FALSE(installer.handle.empty());
  ASSERT_FALSE(box.handle.empty());

  auto listed = RunMachineTool(root.dir(), {"window", "list"});
  EXPECT_EQ(listed.exit_code, 0) << listed.err;
  const std::string uid = std::to_string(::geteuid());
  // Each list line holds the handle, the class, the pid of the holding child, this user's
  // effective uid, and then a field starting with "socket.".
  const std::string first = installer.handle + "\tvelmora_install\tpid=" + std::to_string(installer.process->pid()) +
                            "\tuid=" + uid + "\tsocket.";
  const std::string second = box.handle + "\tvelmora_install_messagebox\tpid=" + std::to_string(box.process->pid()) +
                             "\tuid=" + uid + "\tsocket.";
  EXPECT_EQ(listed.out.rfind(first, 0), 0u) << listed.out;  // oldest first
  // The box's entry follows on a later line.
  EXPECT_NE(listed.out.find("\n" + second), std::string::npos) << listed.out;

  // Class lookup ignores case and matches the whole name, so velmora_install_messagebox does not
  // answer.
  auto found = RunMachineTool(root.dir(), {"window", "find", "VELMORA_INSTALL"});
  EXPECT_EQ(found.exit_code, 0) << found.err;
  EXPECT_EQ(found.out, installer.handle + "\n");

  // Numbers in decimal or hexadecimal; 0x415 is 1045.
  EXPECT_EQ(RunMachineTool(root.dir(), {"window", "post", box.handle, "1045"}).exit_code, 0);
  std::string line;
  // The holding child reports each message posted to it on its stdout.
  ASSERT_TRUE(box.process->ReadLine(&line));
  EXPECT_EQ(line, "received " + box.handle + " 1045");

  // Killed without ending normally: the next look takes the entry away.
  installer.process->Kill(SIGKILL);
  installer.process->Wait();
  auto missing = RunMachineTool(root.dir(), {"window", "find", "velmora_install"});
  EXPECT_EQ(missing.exit_code, 1);
  // Once the stale entry is found and dropped, find reports the class as missing.
  EXPECT_EQ(missing.err, "tessaro-machine: no window of class velmora_install\n");
  auto dead = RunMachineTool(root.dir(), {"window", "post", installer.handle, "1044"});
  EXPECT_EQ(dead.exit_code, 1);
  // Posting to the dead handle fails with a numbered error.
  EXPECT_NE(dead.err.find("error 1400"), std::string::npos) << dead.err;

  box.process->Kill(SIGTERM);
  // Ended by SIGTERM, the holder exits 0 and leaves no entry behind.
  EXPECT_EQ(box.process->Wait(), 0);
  EXPECT_EQ(RunMachineTool(root.dir(), {"window", "list"}).out, "");
}

// The desktop user has put a link to a folder of root's in place of the windows folder: the tool,
// run as root, reads nothing through it and removes nothing there.
TEST(MachineWindows, ALinkInPlaceOfTheWindowsFolderIsRefused) {
  TempMachineRoot root;
  const std::filesystem::path elsewhere = root.dir() / "elsewhere";
  std::filesystem::create_directories(elsewhere);
  // A file named like a handle, which a post to 1001 through the link would reach.
  std::ofstream(elsewhere / "1001") << "root's file";
  // root.dir()/windows is a link to another folder.
  std::filesystem::create_directory_symlink(elsewhere, root.dir() / "windows");
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"window", "list"}, {"window", "find", "velmora_install"}, {"window", "post", "1001", "1044"}}) {
    auto run = RunMachineTool(root.dir(), args);
    EXPECT_EQ(run.exit_code, 1) << args[1] << ": " << run.out;
    // find's message is not checked for the folder's name; the other commands must name it.
    if (args[1] != "find") {
      EXPECT_NE(run.err.find("windows"), std::string::npos) << run.err;
    }
  }
  EXPECT_TRUE(std::filesystem::exists(elsewhere / "1001"));
  // No lock file appears in the linked folder.
  EXPECT_FALSE(std::filesystem::exists(elsewhere / "lock"));
}

TEST(MachineWindows, BadArguments) {
  TempMachineRoot root;
  // The cases are no subcommand, a post missing its message, a non-numeric number, a number with a
  // trailing letter, a number too large, a hold without a class, a negative message, and a class
  // name of 300 characters.
  const std::vector<std::vector<std::string>> bad = {
      {"window"},
      {"window", "post", "12"},
      {"window", "post", "twelve", "1044"},
      {"window", "post", "12", "1044x"},
      {"window", "post", "12", "99999999999"},
      {"window", "hold"},
      {"window", "hold", "cls", "-1"},
      {"window", "hold", std::string(300, 'c')},
  };
  for (const auto& args : bad) {
    auto run = RunMachineTool(root.dir(), args);
    EXPECT_EQ(run.exit_code, 1) << args.size() << " " << args.back();
    // Every refusal is reported on stderr after the tool's name.
    EXPECT_EQ(run.err.rfind("tessaro-machine: ", 0), 0u) << run.err;
  }
}

}  // namespace
