// What a process with root's rights runs. It works only in root's own machine: where another
// account can change the machine root (its folder, the way to it, the files in it that choose
// programs), the machine is that account's, a run becomes that account from its first step, and a
// process that still has root's rights there runs nothing. In root's machine a program runs only
// from a file no other account can change, a script only through an interpreter that passes the
// same check, and anything else is refused.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/core/environment.h"
#include "platform/core/host_path.h"
#include "platform/core/process_env.h"
#include "platform/core/win_error.h"
#include "platform/process/library.h"
#include "platform/process/process.h"
#include "tests/support/program_standin.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_machine_root.h"

namespace root_programs_test {
namespace {

namespace fs = std::filesystem;
using platform::SpawnProcess;
using platform::SpawnResult;

constexpr uid_t kUser = 65534;      // the desktop user
constexpr uid_t kStranger = 65533;  // yet another account
constexpr char16_t kProgram[] = u"C:\\Program Files\\Test\\Child.exe";

bool HasRootsRights() { return ::geteuid() == 0; }

void Own(const fs::path& path, uid_t owner) { ASSERT_EQ(::lchown(path.c_str(), owner, owner), 0) << path; }

// What a start of kProgram came to: the account it ran as and the machine's rights it had, or the
// error that refused it.
struct Outcome {
  uint32_t error = 0;
  std::optional<uid_t> uid;
  bool elevated = false;
};

Outcome StartAndWait(bool not_elevated) {
  Outcome outcome;
  SpawnResult started = SpawnProcess({kProgram, u"Child.exe", u"", not_elevated});
  outcome.error = started.error;
  if (started.error != 0) return outcome;
  EXPECT_EQ(started.process.Wait(60000), platform::kWaitObject0);
  const auto runs = testing_support::WaitForProgramRuns("Child.exe");
  if (runs.empty()) return outcome;
  outcome.uid = runs.back()["uid"].get<uid_t>();
  outcome.elevated = runs.back()["elevated"].get<bool>();
  return outcome;
}

struct Case {
  const char* what;
  std::function<void(const testing_support::TempMachineRoot&, const fs::path& program)> arrange;
  bool not_elevated;
  uint32_t error;  // 0: it runs
  uid_t uid;       // as whom
  bool elevated;   // with the machine's rights
};

TEST(ProgramsWithRootsRights, RunOnlyInRootsMachineFromFilesNoOtherAccountCanChange) {
  if (!HasRootsRights()) GTEST_SKIP() << "needs root's rights and a second account";
  const auto nothing = [](const testing_support::TempMachineRoot&, const fs::path&) {};
  const Case cases[] = {
      {"root's machine, root's program", nothing, false, 0, 0, true},
      {"root's machine, root's program, not elevated", nothing, true, 0, 0, false},
      {"root's machine, the user's program", [](const auto&, const fs::path& program) { Own(program, kUser); }, false,
       platform::kErrorAccessDenied},
      {"root's machine, root's program in the user's folder",
       [](const auto&, const fs::path& program) { Own(program.parent_path(), kUser); }, false,
       platform::kErrorAccessDenied},
      {"root's machine, a link to the user's program",
       [](const auto& root, const fs::path& program) {
         const fs::path theirs = root.dir() / "theirs.exe";
         fs::rename(program, theirs);
         Own(theirs, kUser);
         fs::create_symlink(theirs, program);
       },
       false, platform::kErrorAccessDenied},
      {"root's machine, a program others may change",
       [](const auto&, const fs::path& program) {
         fs::permissions(program, fs::perms::group_write, fs::perm_options::add);
       },
       false, platform::kErrorAccessDenied},
      {"the user's machine", [](const auto& root, const fs::path&) { Own(root.dir(), kUser); }, false,
       platform::kErrorAccessDenied},
      {"the user's machine, not elevated", [](const auto& root, const fs::path&) { Own(root.dir(), kUser); }, true,
       platform::kErrorAccessDenied},
      {"root's machine whose settings the user owns",
       [](const auto& root, const fs::path&) { Own(root.dir() / "settings.json", kUser); }, false,
       platform::kErrorAccessDenied},
      {"root's machine whose trusted certificates the user owns",
       [](const auto& root, const fs::path&) {
         fs::create_directories(root.dir() / "certificates");
         std::ofstream(root.dir() / "certificates" / "theirs.pem") << "";
         Own(root.dir() / "certificates" / "theirs.pem", kUser);
       },
       false, platform::kErrorAccessDenied},
      {"the user's machine whose description another account owns",
       [](const auto& root, const fs::path&) {
         Own(root.dir(), kUser);
         Own(root.dir() / "machine.json", kStranger);
       },
       false, platform::kErrorAccessDenied},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing_support::TempMachineRoot root;
    const fs::path program = testing_support::InstallProgram(kProgram);
    fs::permissions(program, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
    c.arrange(root, program);
    const Outcome outcome = StartAndWait(c.not_elevated);
    EXPECT_EQ(outcome.error, c.error);
    if (c.error != 0) {
      EXPECT_TRUE(testing_support::ProgramRuns().empty()) << "a refused program ran";
      continue;
    }
    ASSERT_TRUE(outcome.uid.has_value()) << "the program left no record";
    EXPECT_EQ(*outcome.uid, c.uid);
    EXPECT_EQ(outcome.elevated, c.elevated);
  }
}

// A script that would run as root runs only through an interpreter that no other account can
// change: the kernel would otherwise run whatever file the script's first line names.
TEST(ProgramsWithRootsRights, AScriptRunsAsRootOnlyThroughAnInterpreterNoOtherAccountCanChange) {
  if (!HasRootsRights()) GTEST_SKIP() << "needs root's rights and a second account";
  testing_support::TempMachineRoot root;
  const fs::path users = root.dir() / "outside-the-drives";
  fs::create_directories(users);
  Own(users, kUser);
  const fs::path their_shell = users / "sh";
  fs::copy_file("/bin/sh", their_shell);
  Own(their_shell, kUser);
  const fs::path ran = root.dir() / "ran";
  // A shell of the user's that this test's search path finds first: it only records that it ran.
  const fs::path their_bin = root.dir() / "their-bin";
  fs::create_directories(their_bin);
  Own(their_bin, kUser);
  const fs::path planted_ran = root.dir() / "planted-ran";
  std::ofstream(their_bin / "sh") << "#!/bin/sh\necho ran > '" << planted_ran.string() << "'\n";
  fs::permissions(their_bin / "sh", fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  Own(their_bin / "sh", kUser);
  const testing_support::ScopedEnv searched(
      "PATH", their_bin.string() + ":" + platform::EnvironmentValue("PATH").value_or("/usr/bin:/bin"));
  struct ScriptCase {
    const char* what;
    std::string interpreter;
    uint32_t error;
  } cases[] = {
      {"the system's shell", "/bin/sh", 0},
      {"the user's shell", their_shell.string(), platform::kErrorAccessDenied},
      {"a shell named without a path", "sh", platform::kErrorAccessDenied},
      {"env, splitting its line into the user's shell", "/usr/bin/env -S " + their_shell.string(),
       platform::kErrorAccessDenied},
      {"nice, which runs the shell it finds in the search path", "/usr/bin/nice sh", 0},
  };
  const fs::path script = *platform::ToHostPath(kProgram);
  fs::create_directories(script.parent_path());
  for (const ScriptCase& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(ran);
    fs::remove(planted_ran);
    std::ofstream(script, std::ios::trunc) << "#!" << c.interpreter << "\nid -u > '" << ran.string() << "'\n";
    fs::permissions(script, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    SpawnResult started = SpawnProcess({kProgram, u"Child.exe", u"", false});
    EXPECT_EQ(started.error, c.error);
    if (started.error == 0) {
      EXPECT_EQ(started.process.Wait(60000), platform::kWaitObject0);
      std::ifstream in(ran);
      std::string uid;
      std::getline(in, uid);
      EXPECT_EQ(uid, "0");
    } else {
      EXPECT_FALSE(fs::exists(ran)) << "the refused script's interpreter ran";
    }
    EXPECT_FALSE(fs::exists(planted_ran)) << "the user's shell ran with root's rights";
  }
}

// A library is loaded into this process, so with root's rights it loads only from a file that no
// other account can change, reached through folders no other account can change. A link of the
// desktop user's that leads to a copy root made in the user's folder (a diagnosis's copy of the
// user's log, a file extracted from the user's package) is refused: the bytes are the user's.
TEST(ProgramsWithRootsRights, ALibraryLoadsOnlyFromAFileNoOtherAccountCanChange) {
  if (!HasRootsRights()) GTEST_SKIP() << "needs root's rights and a second account";
  testing_support::TempMachineRoot root;
  Own(root.dir(), kUser);
  Own(root.DriveC(), kUser);
  const fs::path temp = root.DriveC() / "Users" / "tessaro" / "AppData" / "Local" / "Temp";
  fs::create_directories(temp);
  for (fs::path folder = temp; folder != root.DriveC(); folder = folder.parent_path()) Own(folder, kUser);
  const fs::path collected = temp / "diagnosis";  // made by root, in the user's folder
  fs::create_directories(collected);
  fs::copy_file(testing_support::BinPath("vorla.dll"), collected / "installer.log");
  fs::create_symlink(collected / "installer.log", root.DriveC() / "vorla.dll");
  Own(root.DriveC() / "vorla.dll", kUser);

  const platform::LoadLibraryResult loaded = platform::LoadLibrary(u"C:\\vorla.dll");
  EXPECT_EQ(loaded.module, nullptr);
  EXPECT_EQ(loaded.error, platform::kErrorAccessDenied);
}

}  // namespace
}  // namespace root_programs_test
