#include "tests/support/temp_machine_root.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/file.h>

#include <cstring>
#include <fstream>
#include <mutex>

#include "platform/core/machine_json.h"
#include "platform/core/machine_root.h"
#include "platform/objects/named_object.h"

namespace testing_support {
namespace fs = std::filesystem;
namespace {

constexpr char kRootPrefix[] = "tessaro-root-";
constexpr char kLockSuffix[] = ".lock";

// Each root has a lock file beside it, locked by the process that made the root for as long as that
// process lives: the kernel lets go of it however the process ends. A root without one is left
// alone (a process of an older build may still use it).
fs::path LockOf(const fs::path& dir) { return fs::path(dir.string() + kLockSuffix); }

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

// Removes the roots whose processes died with them; the objects they left in /dev/shm belong to a
// root that is gone then, and the next sweep takes them away.
void RemoveAbandonedRoots(const fs::path& base) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(base, error)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(kRootPrefix) || !name.ends_with(kLockSuffix)) continue;
    platform::UniqueFd lock(::open(entry.path().c_str(), O_RDWR | O_CLOEXEC));
    if (!lock.valid() || ::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) continue;
    std::error_code ignored;
    fs::remove_all(base / name.substr(0, name.size() - std::strlen(kLockSuffix)), ignored);
    fs::remove(entry.path(), ignored);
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
  if (const char* prev = std::getenv("TESSARO_SYSROOT")) {
    previous_ = prev;
    had_previous_ = true;
  }
  ::setenv("TESSARO_SYSROOT", dir_.c_str(), 1);
  EXPECT_TRUE(platform::InitMachineRoot(dir_));
  // Web pages and the clipboard go to the machine's recorders, never to the desktop of whoever runs
  // the tests; a test of the desktop's tools turns them on.
  SetSettings({{"desktop_tools", false}});
}

TempMachineRoot::~TempMachineRoot() {
  // Objects whose holders have all gone would otherwise stay in /dev/shm after the root is deleted.
  platform::RemoveDeadObjects(platform::SweepScope::kRootRemoved);
  if (had_previous_) {
    ::setenv("TESSARO_SYSROOT", previous_.c_str(), 1);
  } else {
    ::unsetenv("TESSARO_SYSROOT");
  }
  std::error_code ec;
  fs::remove_all(dir_, ec);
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
