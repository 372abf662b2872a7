// The windows folder's lock held by another process of the machine's account, for as long as it
// likes: what needs the lock gives up after a bounded wait and says why, what does not need it goes
// on, and once the lock is let go everything works again.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/core/win_error.h"
#include "platform/window/window_entries.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_machine_root.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::ChildProcess;

// Another process of the account holding the folder's lock until it is killed.
std::unique_ptr<ChildProcess> HoldTheLock(const fs::path& root) {
  auto holder = ChildProcess::Fork([&](int out) {
    const int fd = ::open((root / "windows" / "lock").c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0) return 3;
    testing_support::WriteLine(out, "held");
    for (;;) ::pause();
  });
  std::string line;
  EXPECT_TRUE(holder->ReadLine(&line)) << "the lock was not taken";
  EXPECT_EQ(line, "held");
  return holder;
}

struct LockWait {
  explicit LockWait(std::chrono::milliseconds wait) { platform::SetWindowLockWaitForTesting(wait); }
  ~LockWait() { platform::SetWindowLockWaitForTesting(platform::kWindowLockWait); }
};

TEST(WindowLock, AHeldLockIsWaitedForABoundedTime) {
  testing_support::TempMachineRoot root;
  platform::WindowEntries entries(root.dir());
  platform::Result<platform::WindowSocket> socket = entries.OpenSocket();
  ASSERT_TRUE(socket.ok()) << socket.Text();
  platform::Result<uint32_t> mine = entries.Add("velmora_install", socket->name);
  ASSERT_TRUE(mine.ok()) << mine.Text();
  // The entry of a process that has ended, for a look to remove.
  auto ended = ChildProcess::Fork([](int) { return 0; });
  const uint32_t ended_pid = static_cast<uint32_t>(ended->pid());
  ended->Wait();
  const fs::path leftover = root.dir() / "windows" / "1001";
  std::ofstream(leftover) << nlohmann::json{{"handle", 1001}, {"class", "velmora_install"}, {"pid", ended_pid},
                                            {"start_time", 0},   {"uid", ::geteuid()},        {"serial", 1},
                                            {"socket", "socket." + std::to_string(ended_pid) + ".0.0000abcd"}}
                                 .dump();

  const LockWait wait(200ms);
  auto holder = HoldTheLock(root.dir());
  const std::string lock = (root.dir() / "windows" / "lock").string();
  // The calls run in a process of their own: one that waited for ever would fail the test, not hang it.
  const uint32_t handle = *mine;
  auto caller = ChildProcess::Fork([&](int out) {
    platform::WindowEntries own(root.dir());
    platform::Result<platform::WindowSocket> own_socket = own.OpenSocket();
    if (!own_socket.ok()) return 2;
    const struct {
      const char* what;
      std::function<platform::Result<>()> call;
    } calls[] = {
        {"add", [&] { return own.Add("velmora_install", own_socket->name).status(); }},
        {"remove", [&] { return own.Remove(handle); }},
        {"list", [&] { return own.List().status(); }},
        {"find a leftover", [&] { return own.Find(1001).status(); }},
        {"find a live window", [&] { return own.Find(handle).status(); }},
        {"close the socket", [&] { return own.CloseSocket(own_socket->name); }},
    };
    for (const auto& c : calls) {
      const auto start = std::chrono::steady_clock::now();
      const platform::Result<> result = c.call();
      const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
      testing_support::WriteLine(out, std::string(c.what) + "|" + std::to_string(result.error()) + "|" +
                                          std::to_string(waited.count()) + "|" + result.context());
    }
    return 0;
  });
  const struct {
    const char* what;
    uint32_t error;
  } expected[] = {
      {"add", platform::kErrorTimeout},
      {"remove", platform::kErrorTimeout},
      {"list", platform::kErrorTimeout},
      {"find a leftover", platform::kErrorTimeout},
      {"find a live window", platform::kErrorSuccess},
      {"close the socket", platform::kErrorSuccess},
  };
  for (const auto& e : expected) {
    std::string line;
    ASSERT_TRUE(caller->ReadLine(&line)) << e.what << ": still waits for the lock";
    std::stringstream fields(line);
    std::string what, error, waited, context;
    std::getline(fields, what, '|');
    std::getline(fields, error, '|');
    std::getline(fields, waited, '|');
    std::getline(fields, context);
    EXPECT_EQ(what, e.what);
    EXPECT_EQ(error, std::to_string(e.error)) << e.what << ": " << context;
    if (e.error == platform::kErrorTimeout) {
      EXPECT_GE(std::stoi(waited), 200) << e.what << ": gave up before its time";
      EXPECT_EQ(context, lock + " is held by another process; given up after 200 ms") << e.what;
    }
  }
  EXPECT_EQ(caller->Wait(), 0);
  // This process's own window: its entry stays while the lock is held.
  EXPECT_EQ(entries.Remove(*mine).error(), platform::kErrorTimeout);
  EXPECT_TRUE(fs::exists(root.dir() / "windows" / std::to_string(*mine)));

  holder->Kill();
  holder->Wait();
  EXPECT_TRUE(entries.Remove(*mine).ok());
  platform::Result<std::vector<platform::WindowEntry>> live = entries.List();
  ASSERT_TRUE(live.ok()) << live.Text();
  EXPECT_TRUE(live->empty());
  EXPECT_FALSE(fs::exists(leftover));
  platform::Result<uint32_t> again = entries.Add("velmora_install", socket->name);
  EXPECT_TRUE(again.ok()) << again.Text();
  EXPECT_TRUE(entries.Remove(*again).ok());
  EXPECT_TRUE(entries.CloseSocket(socket->name).ok());
}

}  // namespace
