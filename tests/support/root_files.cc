/*
 * Names the two lock files kept beside a root folder, tests whether anything holds one by trying
 * both kinds of lock on it without waiting, polls that test until a deadline, and removes the
 * folder with both files.
 */
#include "tests/support/root_files.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <thread>

#include "platform/objects/holder_lock.h"

namespace testing_support {
namespace fs = std::filesystem;

fs::path RootLockOf(const fs::path& dir) { return fs::path(dir.string() + ".lock"); }
fs::path RootOwnerLockOf(const fs::path& dir) { return fs::path(dir.string() + ".owner"); }

bool NobodyHolds(const fs::path& path, platform::UniqueFd* taken) {
  platform::UniqueFd lock(::open(path.c_str(), O_RDWR | O_CLOEXEC));
  // A lock file that does not exist counts as unheld; any other failure to open it counts as held.
  if (!lock.valid()) return errno == ENOENT;
  // Both locks must be had at once: a holder of either kind makes the answer false.
  if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0 || !platform::TryLockFile(lock.get(), F_WRLCK)) return false;
  if (taken) *taken = std::move(lock);
  return true;
}

bool WaitUntilNobodyHolds(const fs::path& path, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!NobodyHolds(path)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

void RemoveRootAndLocks(const fs::path& dir) {
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  fs::remove(RootOwnerLockOf(dir), ignored);
  fs::remove(RootLockOf(dir), ignored);
}

}  // namespace testing_support
