#include "tests/support/temp_machine_root.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/file.h>

#include <chrono>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>

#include "platform/core/machine_json.h"
#include "platform/core/machine_root.h"
#include "platform/objects/named_object.h"
#include "tools/program_standin/root_owner_watch.h"

namespace testing_support {
namespace fs = std::filesystem;
namespace {

constexpr char kRootPrefix[] = "tessaro-root-";
constexpr char kLockSuffix[] = ".lock";
constexpr char kOwnerSuffix[] = ".owner";

// Each root has a lock file beside it, locked by the process that made the root for as long as that
// process lives: the kernel lets go of it however the process ends. A root without one is left
// alone (a process of an older build may still use it).
fs::path LockOf(const fs::path& dir) { return fs::path(dir.string() + kLockSuffix); }

// And an owner's lock, which the root's program stand-ins watch: they end once the owner lets go of
// it, at the root's end or the owner's, and hold it shared until they have ended. It is not the
// root's lock, so the root is never seen abandoned while its owner waits for them.
fs::path OwnerLockOf(const fs::path& dir) { return fs::path(dir.string() + kOwnerSuffix); }

platform::UniqueFd LockRoot(const fs::path& dir) {
  // Locked under another name first: a lock file is never seen unlocked while its process lives.
  const fs::path unnamed = dir.string() + ".new";
  platform::UniqueFd lock(::open(unnamed.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  EXPECT_TRUE(lock.valid());
  EXPECT_EQ(::flock(lock.get(), LOCK_EX), 0);
  std::error_code error;
  fs::rename(unnamed, LockOf(dir), error);
  EXPECT_FALSE(error) << error.message();
  return lock;
}

platform::UniqueFd LockOwner(const fs::path& dir) {
  platform::UniqueFd lock(::open(OwnerLockOf(dir).c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  EXPECT_TRUE(lock.valid());
  EXPECT_EQ(::flock(lock.get(), LOCK_EX), 0);
  return lock;
}

// True when nothing holds the lock file at `path` (or there is none): taken whole, it is kept
// in `taken` when given.
bool NobodyHolds(const fs::path& path, platform::UniqueFd* taken = nullptr) {
  platform::UniqueFd lock(::open(path.c_str(), O_RDWR | O_CLOEXEC));
  if (!lock.valid()) return errno == ENOENT;
  if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) return false;
  if (taken) *taken = std::move(lock);
  return true;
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
    if (!NobodyHolds(entry.path(), &lock) || !NobodyHolds(OwnerLockOf(dir))) continue;
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    fs::remove(OwnerLockOf(dir), ignored);
    fs::remove(entry.path(), ignored);
  }
}

// Waits until the root's program stand-ins have ended, once its owner has let go of the owner's
// lock. False when they had not ended within the deadline.
bool WaitForStandIns(const fs::path& dir) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!NobodyHolds(OwnerLockOf(dir))) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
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
  SetVariable(platform::kMachineRootEnv, dir_.string(), &previous_root_);
  SetVariable(program_standin::kRootOwnerLockEnv, OwnerLockOf(dir_).string(), &previous_owner_lock_);
  EXPECT_TRUE(platform::InitMachineRoot(dir_));
  // Web pages and the clipboard go to the machine's recorders, never to the desktop of whoever runs
  // the tests; a test of the desktop's tools turns them on.
  SetSettings({{"desktop_tools", false}});
}

TempMachineRoot::~TempMachineRoot() {
  owner_lock_ = platform::UniqueFd();  // let go: the root's program stand-ins end
  EXPECT_TRUE(WaitForStandIns(dir_)) << "program stand-ins of " << dir_ << " still run";
  // Objects whose holders have all gone would otherwise stay in /dev/shm after the root is deleted.
  platform::RemoveDeadObjects(platform::SweepScope::kRootRemoved);
  RestoreVariable(platform::kMachineRootEnv, previous_root_);
  RestoreVariable(program_standin::kRootOwnerLockEnv, previous_owner_lock_);
  std::error_code ec;
  fs::remove_all(dir_, ec);
  fs::remove(OwnerLockOf(dir_), ec);
  fs::remove(LockOf(dir_), ec);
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
