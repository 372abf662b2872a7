// Takes a test's machine root away once the process that made it has let go of it, however that
// process ended. A test killed at its time-out never removes its root, and the objects its dead
// holders left in /dev/shm would otherwise stay until some later test process happened to look.
//   tessaro-root-reaper ROOT
// It detaches at once, so its starter waits only for that; it has nothing to say to anyone.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "platform/core/machine_root.h"
#include "platform/objects/named_object.h"
#include "tests/support/root_files.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool AnyObjectStartingWith(const std::string& prefix) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/dev/shm", ec)) {
    if (entry.path().filename().string().starts_with(prefix)) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const fs::path dir = argv[1];
  const pid_t detached = ::fork();
  if (detached != 0) return detached < 0 ? 1 : 0;
  ::setsid();  // a time-out that kills its test's process group leaves this one

  platform::UniqueFd lock(::open(testing_support::RootLockOf(dir).c_str(), O_RDONLY | O_CLOEXEC));
  if (!lock.valid()) return 0;  // the root is gone already
  while (::flock(lock.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return 1;
  }
  if (!fs::exists(dir)) return 0;  // its process removed it on its way out

  testing_support::WaitUntilNobodyHolds(testing_support::RootOwnerLockOf(dir), 30s);  // its program stand-ins
  ::setenv(platform::kMachineRootEnv, dir.c_str(), 1);
  const std::string prefix = platform::SharedMemoryPrefix();
  // Holders killed with the test (its installer, its IPC peer) let go a moment after it.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  for (;;) {
    platform::RemoveDeadObjects(platform::SweepScope::kRootRemoved);
    if (!AnyObjectStartingWith(prefix) || std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(10ms);
  }
  testing_support::RemoveRootAndLocks(dir);
  return 0;
}
