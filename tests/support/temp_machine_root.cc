#include "tests/support/temp_machine_root.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>

#include "platform/core/machine_json.h"
#include "platform/core/machine_root.h"
#include "platform/objects/named_object.h"
#include "tests/support/root_files.h"
#include "tests/support/run_program.h"
#include "tools/program_standin/root_owner_watch.h"

namespace testing_support {
namespace fs = std::filesystem;
namespace {

constexpr char kRootPrefix[] = "tessaro-root-";
constexpr char kLockSuffix[] = ".lock";

platform::UniqueFd LockRoot(const fs::path& dir) {
  // Locked under another name first: a lock file is never seen unlocked while its process lives.
  const fs::path unnamed = dir.string() + ".new";
  platform::UniqueFd lock(::open(unnamed.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  EXPECT_TRUE(lock.valid());
  EXPECT_EQ(::flock(lock.get(), LOCK_EX), 0);
  std::error_code error;
  fs::rename(unnamed, RootLockOf(dir), error);
  EXPECT_FALSE(error) << error.message();
  return lock;
}

platform::UniqueFd LockOwner(const fs::path& dir) {
  platform::UniqueFd lock(::open(RootOwnerLockOf(dir).c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  EXPECT_TRUE(lock.valid());
  EXPECT_EQ(::flock(lock.get(), LOCK_EX), 0);
  return lock;
}

// Removes the roots whose processes died with them, once their stand-ins have ended too; the
// objects they left in /dev/shm belong to a root that is gone then, and the next sweep takes them
// away.
void RemoveAbandonedRoots(const fs::path& base) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(base, error)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(kRootPrefix) || !name.ends_with(kLockSuffix)) continue;
    const fs::path dir = base / name.substr(0, name.size() - std::strlen(kLockSuffix));
    platform::UniqueFd lock;
    if (!NobodyHolds(entry.path(), &lock) || !NobodyHolds(RootOwnerLockOf(dir))) continue;
    RemoveRootAndLocks(dir);
  }
}

// Starts what takes the root and its objects away should this process die before it can. It is
// started apart from this process, to outlive a kill of it, and with no environment, so that while
// it waits it belongs to no machine root.
void StartReaper(const fs::path& dir) {
  const std::string program = BinPath("tessaro-root-reaper").string();
  char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(dir.c_str()), nullptr};
  char* no_environment[] = {nullptr};
  posix_spawn_file_actions_t files;
  ::posix_spawn_file_actions_init(&files);
  for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    ::posix_spawn_file_actions_addopen(&files, fd, "/dev/null", O_RDWR, 0);
  }
  pid_t pid = -1;
  const int error = ::posix_spawn(&pid, program.c_str(), &files, nullptr, argv, no_environment);
  ::posix_spawn_file_actions_destroy(&files);
  EXPECT_EQ(error, 0) << "cannot start " << program << ": " << std::strerror(error);
  // It detaches at once.
  while (error == 0 && ::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

// Sets `name` to `value`, keeping what it was for RestoreVariable.
void SetVariable(const char* name, const std::string& value, std::optional<std::string>* previous) {
  if (const char* was = std::getenv(name)) *previous = was;
  ::setenv(name, value.c_str(), 1);
}

void RestoreVariable(const char* name, const std::optional<std::string>& previous) {
  if (previous) {
    ::setenv(name, previous->c_str(), 1);
  } else {
    ::unsetenv(name);
  }
}

}  // namespace

TempMachineRoot::TempMachineRoot() {
  const fs::path base = fs::temp_directory_path();
  static std::once_flag swept;
  std::call_once(swept, [&base] { RemoveAbandonedRoots(base); });
  std::string pattern = (base / (std::string(kRootPrefix) + "XXXXXX")).string();
  char* made = ::mkdtemp(pattern.data());
  EXPECT_NE(made, nullptr);
  dir_ = pattern;
  lock_ = LockRoot(dir_);
  owner_lock_ = LockOwner(dir_);
  StartReaper(dir_);
  SetVariable(platform::kMachineRootEnv, dir_.string(), &previous_root_);
  SetVariable(program_standin::kRootOwnerLockEnv, RootOwnerLockOf(dir_).string(), &previous_owner_lock_);
  EXPECT_TRUE(platform::InitMachineRoot(dir_));
  // Web pages and the clipboard go to the machine's recorders, never to the desktop of whoever runs
  // the tests; a test of the desktop's tools turns them on.
  SetSettings({{"desktop_tools", false}});
}

TempMachineRoot::~TempMachineRoot() {
  owner_lock_ = platform::UniqueFd();  // let go: the root's program stand-ins end
  EXPECT_TRUE(WaitUntilNobodyHolds(RootOwnerLockOf(dir_), std::chrono::seconds(30)))
      << "program stand-ins of " << dir_ << " still run";
  // Objects whose holders have all gone would otherwise stay in /dev/shm after the root is deleted.
  // A root handed to another account holds that account's objects, which only it may sweep: the
  // admin tool becomes that account to do it.
  struct stat st {};
  if (::stat(dir_.c_str(), &st) == 0 && st.st_uid != ::geteuid()) {
    RunMachineTool(dir_, {"object", "sweep"});
  } else {
    platform::RemoveDeadObjects(platform::SweepScope::kRootRemoved);
  }
  RestoreVariable(platform::kMachineRootEnv, previous_root_);
  RestoreVariable(program_standin::kRootOwnerLockEnv, previous_owner_lock_);
  RemoveRootAndLocks(dir_);
}

void TempMachineRoot::DescribeMachine(const nlohmann::json& patch) const {
  std::ifstream in(dir_ / "machine.json");
  nlohmann::json machine = nlohmann::json::parse(in, nullptr, false);
  if (!machine.is_object()) machine = nlohmann::json::object();
  machine.merge_patch(patch);
  ASSERT_TRUE(platform::WriteMachineJson(machine));
}

void TempMachineRoot::SetSettings(const nlohmann::json& patch) const {
  nlohmann::json settings = platform::Settings();
  settings.merge_patch(patch);
  ASSERT_TRUE(platform::WriteSettings(settings));
}

fs::path BinPath(const std::string& name) { return fs::path(TESSARO_BIN_DIR) / name; }

}  // namespace testing_support
