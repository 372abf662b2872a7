// The machine's window registry: entries shared by the processes of a machine root, and posts between
// them checked on the sender's credentials.
#include "ui/window_registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/fake_clock.h"
#include "base/logger.h"
#include "platform/core/unique_fd.h"
#include "platform/core/win_error.h"
#include "platform/net/local_socket.h"
#include "platform/process/process_exists.h"
#include "platform/window/window_entries.h"
#include "tests/src/log_lines.h"
#include "tests/support/child_process.h"
#include "tests/support/hand_over.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_machine_root.h"
#include "tests/ui/test_window.h"
#include "tests/ui/ui_test_support.h"
#include "ui/post_drop_log.h"

namespace {

namespace fs = std::filesystem;
using testing::ElementsAre;
using testing::Pair;
using testing_support::ChildProcess;
using testing_support::RunMachineTool;
using testing_support::TempMachineRoot;
using ui::WindowHandle;
using ui::WindowRegistry;

constexpr uint32_t kChildInstallerClose = 1044;
constexpr uint32_t kActivate = 1045;

// What a window's receiver was handed, in order.
class Inbox {
 public:
  WindowRegistry::Receiver Receiver() {
    return [this](WindowHandle window, uint32_t message) {
      std::lock_guard lock(mutex_);
      posts_.emplace_back(window, message);
      arrived_.notify_all();
    };
  }

  // The posts once there are `count` of them (or what came within the time limit).
  std::vector<std::pair<WindowHandle, uint32_t>> WaitFor(size_t count) {
    std::unique_lock lock(mutex_);
    arrived_.wait_for(lock, std::chrono::seconds(20), [&] { return posts_.size() >= count; });
    return posts_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<std::pair<WindowHandle, uint32_t>> posts_;
};

fs::path EntryPath(const TempMachineRoot& root, WindowHandle window) {
  return root.dir() / "windows" / std::to_string(window);
}

nlohmann::json ReadEntry(const TempMachineRoot& root, WindowHandle window) {
  std::ifstream in(EntryPath(root, window));
  return nlohmann::json::parse(in, nullptr, false);
}

std::string SocketOf(const TempMachineRoot& root, WindowHandle window) {
  return ReadEntry(root, window)["socket"].get<std::string>();
}

std::string PostBytes(WindowHandle window, uint32_t message) {
  std::string bytes(8, '\0');
  std::memcpy(bytes.data(), &window, 4);
  std::memcpy(bytes.data() + 4, &message, 4);
  return bytes;
}

// Sends to a window socket of the root, as the registry does.
platform::Result<> SendTo(const TempMachineRoot& root, const std::string& socket, const std::string& bytes) {
  platform::UniqueFd folder(::open((root.dir() / "windows").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return platform::SendDatagram(folder.get(), socket, bytes);
}

// A datagram socket connected to a window socket of the root, made with this process's rights.
platform::UniqueFd ConnectedTo(const TempMachineRoot& root, const std::string& socket) {
  platform::UniqueFd folder(::open((root.dir() / "windows").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  platform::UniqueFd sender(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  const std::string path = "/proc/self/fd/" + std::to_string(folder.get()) + "/" + socket;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (!folder.valid() || !sender.valid() || path.size() >= sizeof address.sun_path) return platform::UniqueFd();
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  if (::connect(sender.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return platform::UniqueFd();
  return sender;
}

// Whether one datagram went to the socket at `path`, without waiting.
bool SentToPath(const fs::path& path, const std::string& bytes) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.native().size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.native().size() + 1);
  platform::UniqueFd sender(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  return ::sendto(sender.get(), bytes.data(), bytes.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&address),
                  sizeof address) == static_cast<ssize_t>(bytes.size());
}

// Another account than the test's: neither root nor, unless a root is handed to it, the machine's.
constexpr uid_t kStranger = 65534;

// Drops this process's rights for those of the other account.
bool BecomeStranger() { return testing_support::DropToAccount(kStranger); }

// A window held by `tessaro-machine window hold` in a process of its own.
struct HeldWindow {
  std::unique_ptr<ChildProcess> process;
  WindowHandle handle = 0;
};

HeldWindow HoldWindow(const TempMachineRoot& root, const std::string& class_name, std::vector<std::string> messages) {
  std::vector<std::string> argv = {testing_support::BinPath("tessaro-machine").string(), "--root", root.dir().string(),
                                   "window", "hold", class_name};
  argv.insert(argv.end(), messages.begin(), messages.end());
  HeldWindow held;
  held.process = ChildProcess::Spawn(argv);
  std::string line;
  EXPECT_TRUE(held.process->ReadLine(&line)) << "no handle from the holder";
  EXPECT_EQ(line.rfind("handle ", 0), 0u) << line;
  if (line.rfind("handle ", 0) == 0) held.handle = static_cast<WindowHandle>(std::stoul(line.substr(7)));
  return held;
}

TEST(WindowRegistry, RegisterFindUnregister) {
  TempMachineRoot root;
  WindowRegistry& registry = WindowRegistry::Instance();
  Inbox inbox;
  auto first = registry.Register("velmora_install", {kChildInstallerClose}, inbox.Receiver());
  ASSERT_TRUE(first.ok()) << first.Text();
  auto box = registry.Register("velmora_install_messagebox", {}, inbox.Receiver());
  ASSERT_TRUE(box.ok()) << box.Text();
  auto second = registry.Register("velmora_install", {}, inbox.Receiver());
  ASSERT_TRUE(second.ok()) << second.Text();

  for (WindowHandle handle : {*first, *box, *second}) {
    EXPECT_NE(handle, 0u);
    EXPECT_LE(handle, 0x7FFFFFFFu);
    EXPECT_TRUE(registry.IsLocal(handle));
  }
  EXPECT_EQ(std::set<WindowHandle>({*first, *box, *second}).size(), 3u);

  // The entry says whose window it is and where its process takes posts.
  nlohmann::json entry = ReadEntry(root, *first);
  EXPECT_EQ(entry["handle"], *first);
  EXPECT_EQ(entry["class"], "velmora_install");
  EXPECT_EQ(entry["pid"], ::getpid());
  EXPECT_EQ(entry["uid"], ::geteuid());
  EXPECT_EQ(entry["start_time"], platform::ProcessStartTime(::getpid()).value_or(0));
  // The process's one socket lies beside the entries, open to the machine's user alone.
  const std::string socket = entry["socket"].get<std::string>();
  EXPECT_EQ(socket.rfind("socket." + std::to_string(::getpid()) + ".", 0), 0u) << entry;
  EXPECT_EQ(ReadEntry(root, *box)["socket"], socket);
  struct stat st;
  ASSERT_EQ(::stat((root.dir() / "windows").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  ASSERT_EQ(::lstat((root.dir() / "windows" / socket).c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  // The newest window of a class answers, whatever the letter case asked.
  EXPECT_EQ(registry.FindByClass("velmora_install"), *second);
  EXPECT_EQ(registry.FindByClass("VELMORA_Install"), *second);
  EXPECT_EQ(registry.FindByClass("velmora_install_messagebox"), *box);
  EXPECT_EQ(registry.FindByClass("velmora"), std::nullopt);

  registry.Unregister(*second);
  EXPECT_FALSE(registry.IsLocal(*second));
  EXPECT_FALSE(fs::exists(EntryPath(root, *second)));
  EXPECT_EQ(registry.FindByClass("velmora_install"), *first);
  auto gone = registry.PostRemote(*second, kChildInstallerClose);
  EXPECT_EQ(gone.error(), platform::kErrorInvalidWindowHandle) << gone.Text();
  registry.Unregister(*second);  // twice is harmless

  registry.Unregister(*first);
  registry.Unregister(*box);
  EXPECT_EQ(registry.FindByClass("velmora_install"), std::nullopt);
  // With the last window the socket goes too.
  EXPECT_FALSE(fs::exists(root.dir() / "windows" / socket));
  EXPECT_FALSE(registry.Register("", {}, inbox.Receiver()).ok());
  EXPECT_FALSE(registry.Register(std::string(300, 'c'), {}, inbox.Receiver()).ok());
}

TEST(WindowRegistry, HandlesStayUniqueAmongManyWindows) {
  TempMachineRoot root;
  WindowRegistry& registry = WindowRegistry::Instance();
  std::set<WindowHandle> handles;
  for (int i = 0; i < 200; ++i) {
    auto handle = registry.Register("many", {}, nullptr);
    ASSERT_TRUE(handle.ok()) << handle.Text();
    handles.insert(*handle);
  }
  EXPECT_EQ(handles.size(), 200u);
  // The newest is the last one made, whatever its number.
  auto last = registry.Register("many", {}, nullptr);
  ASSERT_TRUE(last.ok());
  EXPECT_EQ(registry.FindByClass("many"), *last);
  handles.insert(*last);
  for (WindowHandle handle : handles) registry.Unregister(handle);
  EXPECT_EQ(registry.FindByClass("many"), std::nullopt);
}

TEST(WindowRegistry, RootsAreApart) {
  TempMachineRoot a;
  Inbox inbox;
  auto in_a = WindowRegistry::Instance().Register("velmora_install", {kActivate}, inbox.Receiver());
  ASSERT_TRUE(in_a.ok()) << in_a.Text();
  {
    TempMachineRoot b;
    WindowRegistry& registry = WindowRegistry::Instance();
    EXPECT_EQ(registry.FindByClass("velmora_install"), std::nullopt);
    EXPECT_FALSE(registry.IsLocal(*in_a));
    EXPECT_EQ(registry.PostRemote(*in_a, kActivate).error(), platform::kErrorInvalidWindowHandle);
    auto in_b = registry.Register("velmora_install", {kActivate}, inbox.Receiver());
    ASSERT_TRUE(in_b.ok()) << in_b.Text();
    EXPECT_EQ(registry.FindByClass("velmora_install"), *in_b);
    registry.Unregister(*in_b);
  }
  EXPECT_EQ(WindowRegistry::Instance().FindByClass("velmora_install"), *in_a);
  ASSERT_TRUE(WindowRegistry::Instance().PostRemote(*in_a, kActivate).ok());
  EXPECT_THAT(inbox.WaitFor(1), ElementsAre(Pair(*in_a, kActivate)));
  WindowRegistry::Instance().Unregister(*in_a);
}

TEST(WindowRegistry, PostsBetweenProcessesOfTheUser) {
  TempMachineRoot root;
  WindowRegistry& registry = WindowRegistry::Instance();
  Inbox inbox;
  auto mine = registry.Register("velmora_install", {kChildInstallerClose, kActivate}, inbox.Receiver());
  ASSERT_TRUE(mine.ok()) << mine.Text();

  // Another process posts to this one's window.
  auto posted = RunMachineTool(root.dir(), {"window", "post", std::to_string(*mine), "1044"});
  EXPECT_EQ(posted.exit_code, 0) << posted.err;
  EXPECT_THAT(inbox.WaitFor(1), ElementsAre(Pair(*mine, kChildInstallerClose)));

  // This process posts to another one's window, which it finds by class.
  HeldWindow held = HoldWindow(root, "velmora_install_other", {"1045"});
  ASSERT_NE(held.handle, 0u);
  EXPECT_FALSE(registry.IsLocal(held.handle));
  EXPECT_EQ(registry.FindByClass("velmora_install_other"), held.handle);
  ASSERT_TRUE(registry.PostRemote(held.handle, kActivate).ok());
  std::string line;
  ASSERT_TRUE(held.process->ReadLine(&line));
  EXPECT_EQ(line, "received " + std::to_string(held.handle) + " 1045");

  // A process that ends normally takes its entries with it.
  held.process->Kill(SIGTERM);
  EXPECT_EQ(held.process->Wait(), 0);
  EXPECT_FALSE(fs::exists(EntryPath(root, held.handle)));
  EXPECT_EQ(registry.FindByClass("velmora_install_other"), std::nullopt);
  registry.Unregister(*mine);
}

// Entries that no live process stands behind: skipped by every look, and removed by it.
TEST(WindowRegistry, LeftoverEntriesAreSkippedAndReclaimed) {
  TempMachineRoot root;
  WindowRegistry& registry = WindowRegistry::Instance();

  // A process that was killed leaves its entry.
  HeldWindow killed = HoldWindow(root, "velmora_install", {"1044"});
  ASSERT_NE(killed.handle, 0u);
  const fs::path killed_socket = root.dir() / "windows" / SocketOf(root, killed.handle);
  killed.process->Kill(SIGKILL);
  killed.process->Wait();
  ASSERT_TRUE(fs::exists(EntryPath(root, killed.handle)));
  ASSERT_TRUE(fs::exists(fs::symlink_status(killed_socket)));
  EXPECT_EQ(registry.FindByClass("velmora_install"), std::nullopt);
  EXPECT_FALSE(fs::exists(EntryPath(root, killed.handle)));
  EXPECT_FALSE(fs::exists(fs::symlink_status(killed_socket)));
  EXPECT_EQ(registry.PostRemote(killed.handle, kChildInstallerClose).error(), platform::kErrorInvalidWindowHandle);

  // Hand-made leftovers: a process id that now names a later process, an ended process, half a file.
  const uint64_t my_start = platform::ProcessStartTime(::getpid()).value();
  auto reaped = ChildProcess::Fork([](int) { return 0; });
  const uint32_t ended_pid = static_cast<uint32_t>(reaped->pid());
  reaped->Wait();
  struct Leftover {
    const char* what;
    WindowHandle handle;
    std::string text;
  };
  auto entry = [](WindowHandle handle, uint32_t pid, uint64_t start, std::string socket = {}) {
    if (socket.empty()) socket = "socket." + std::to_string(pid) + "." + std::to_string(start) + ".0000abcd";
    return nlohmann::json{{"handle", handle},   {"class", "velmora_install"}, {"pid", pid},  {"start_time", start},
                          {"uid", ::geteuid()}, {"socket", socket},           {"serial", 99}}
        .dump();
  };
  const std::vector<Leftover> leftovers = {
      {"a reused process id", 1001, entry(1001, ::getpid(), my_start + 1)},
      {"an ended process", 1002, entry(1002, ended_pid, 0)},
      {"half an entry", 1003, entry(1003, ::getpid(), my_start).substr(0, 30)},
      {"an entry under another handle's name", 1004, entry(1005, ::getpid(), my_start)},
      {"a socket of another process", 1007, entry(1007, ::getpid(), my_start, "socket.1.1.0000abcd")},
      {"a socket elsewhere", 1008,
       entry(1008, ::getpid(), my_start,
             "../socket." + std::to_string(::getpid()) + "." + std::to_string(my_start) + ".0000abcd")},
  };
  for (const Leftover& leftover : leftovers) {
    std::ofstream(EntryPath(root, leftover.handle)) << leftover.text;
  }
  EXPECT_EQ(registry.FindByClass("velmora_install"), std::nullopt);
  for (const Leftover& leftover : leftovers) {
    EXPECT_FALSE(fs::exists(EntryPath(root, leftover.handle))) << leftover.what;
  }
  // A post to a leftover fails and removes it too.
  std::ofstream(EntryPath(root, 1001)) << leftovers[0].text;
  EXPECT_EQ(registry.PostRemote(1001, kActivate).error(), platform::kErrorInvalidWindowHandle);
  EXPECT_FALSE(fs::exists(EntryPath(root, 1001)));

  // A live window whose process takes no posts (its socket is gone) refuses them.
  std::ofstream(EntryPath(root, 1006)) << entry(1006, ::getpid(), my_start);
  auto refused = registry.PostRemote(1006, kActivate);
  EXPECT_EQ(refused.error(), platform::kErrorInvalidWindowHandle) << refused.Text();
  EXPECT_EQ(registry.FindByClass("velmora_install"), 1006u);
}

// A forked child has none of its parent's windows, and its exit leaves them in place.
TEST(WindowRegistry, ForkedChildKeepsNoneOfItsParentsWindows) {
  TempMachineRoot root;
  WindowRegistry& registry = WindowRegistry::Instance();
  Inbox inbox;
  auto parent = registry.Register("velmora_install", {kChildInstallerClose}, inbox.Receiver());
  ASSERT_TRUE(parent.ok()) << parent.Text();

  const WindowHandle handle = *parent;
  auto child = ChildProcess::Fork([handle](int out) -> int {
    WindowRegistry& own = WindowRegistry::Instance();
    testing_support::WriteLine(out, own.IsLocal(handle) ? "local" : "not local");
    testing_support::WriteLine(out, own.FindByClass("velmora_install") == handle ? "found" : "not found");
    testing_support::WriteLine(out, own.PostRemote(handle, kChildInstallerClose).ok() ? "posted" : "not posted");
    std::exit(0);  // a normal exit, which removes the entries of the process's own windows
  });
  std::string out;
  ASSERT_TRUE(child->ReadToEnd(&out));
  EXPECT_EQ(child->Wait(), 0);
  EXPECT_EQ(out, "not local\nfound\nposted\n");
  // A post from the child reaches the parent's window.
  EXPECT_THAT(inbox.WaitFor(1), ElementsAre(Pair(handle, kChildInstallerClose)));

  EXPECT_TRUE(fs::exists(EntryPath(root, handle)));
  EXPECT_EQ(registry.FindByClass("velmora_install"), handle);
  auto posted = RunMachineTool(root.dir(), {"window", "post", std::to_string(handle), "1044"});
  EXPECT_EQ(posted.exit_code, 0) << posted.err;
  EXPECT_THAT(inbox.WaitFor(2), ElementsAre(Pair(handle, kChildInstallerClose), Pair(handle, kChildInstallerClose)));
  registry.Unregister(handle);
}

TEST(WindowRegistry, ReceiverMayUnregisterItsOwnWindow) {
  TempMachineRoot root;
  WindowRegistry& registry = WindowRegistry::Instance();
  std::mutex mutex;
  std::condition_variable done;
  bool unregistered = false;
  auto handle = registry.Register("velmora_install", {kChildInstallerClose}, [&](WindowHandle window, uint32_t) {
    WindowRegistry::Instance().Unregister(window);  // the last window: its receiving thread ends
    std::lock_guard lock(mutex);
    unregistered = true;
    done.notify_all();
  });
  ASSERT_TRUE(handle.ok());
  ASSERT_TRUE(registry.PostRemote(*handle, kChildInstallerClose).ok());
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(done.wait_for(lock, std::chrono::seconds(20), [&] { return unregistered; }));
  }
  EXPECT_FALSE(registry.IsLocal(*handle));

  // The registry takes posts again for the next window.
  Inbox inbox;
  auto next = registry.Register("velmora_install", {kActivate}, inbox.Receiver());
  ASSERT_TRUE(next.ok());
  ASSERT_TRUE(registry.PostRemote(*next, kActivate).ok());
  EXPECT_THAT(inbox.WaitFor(1), ElementsAre(Pair(*next, kActivate)));
  registry.Unregister(*next);
}

TEST(WindowRegistry, UnregisterWaitsForADeliveryUnderWay) {
  TempMachineRoot root;
  WindowRegistry& registry = WindowRegistry::Instance();
  std::mutex mutex;
  std::condition_variable changed;
  bool entered = false;
  bool finished = false;
  auto handle = registry.Register("velmora_install", {kActivate}, [&](WindowHandle, uint32_t) {
    std::unique_lock lock(mutex);
    entered = true;
    changed.notify_all();
    // Long enough for an Unregister that does not wait to come back first.
    changed.wait_for(lock, std::chrono::milliseconds(200), [] { return false; });
    finished = true;
  });
  ASSERT_TRUE(handle.ok());
  ASSERT_TRUE(registry.PostRemote(*handle, kActivate).ok());
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] { return entered; }));
  }
  registry.Unregister(*handle);
  std::lock_guard lock(mutex);
  EXPECT_TRUE(finished);
}

// A post never waits for a receiver that is busy: once its queue is full, posts fail at once.
TEST(WindowRegistry, AFullQueueRefusesPosts) {
  TempMachineRoot root;
  WindowRegistry& registry = WindowRegistry::Instance();
  std::mutex mutex;
  std::condition_variable changed;
  bool busy = false;
  bool release = false;
  auto handle = registry.Register("velmora_install", {kActivate}, [&](WindowHandle, uint32_t) {
    std::unique_lock lock(mutex);
    busy = true;
    changed.notify_all();
    changed.wait(lock, [&] { return release; });
  });
  ASSERT_TRUE(handle.ok());
  ASSERT_TRUE(registry.PostRemote(*handle, kActivate).ok());
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] { return busy; }));
  }
  platform::Result<> posted;
  int sent = 0;
  while (sent < 100000 && (posted = registry.PostRemote(*handle, kActivate)).ok()) ++sent;
  EXPECT_EQ(posted.error(), platform::kErrorNotEnoughQuota) << posted.Text() << " after " << sent;
  {
    std::lock_guard lock(mutex);
    release = true;
  }
  changed.notify_all();
  registry.Unregister(*handle);
}

// Posts that are not for this process's windows, or come from a stranger, are dropped with a log
// line naming the sender. Log lines need the process's one logger: the test runs in its own process.
class DroppedPosts : public testing::Test {
 protected:
  static void OpenLog() { base::Logger::Instance().Open("velmora_install", std::ios::app); }

  static std::vector<std::string> DropLines() {
    base::Logger::Instance().Close();
    std::vector<std::string> lines;
    for (const auto& [function, message] : testing_support::ReadLogLines()) {
      if (message.find("window post from") == 0) lines.push_back(message);
    }
    return lines;
  }

  TempMachineRoot root_;
};

TEST_F(DroppedPosts, UnacceptedMessagesUnknownWindowsAndMalformedPosts) {
  if (testing_support::RanInOwnProcess()) return;
  OpenLog();
  WindowRegistry& registry = WindowRegistry::Instance();
  Inbox inbox;
  auto handle = registry.Register("velmora_install", {kChildInstallerClose}, inbox.Receiver());
  ASSERT_TRUE(handle.ok()) << handle.Text();

  // The tool's process posts a message the window does not take: the send succeeds, the window
  // never sees it.
  auto unaccepted = RunMachineTool(root_.dir(), {"window", "post", std::to_string(*handle), "1045"});
  EXPECT_EQ(unaccepted.exit_code, 0) << unaccepted.err;
  auto other = registry.Register("velmora_install_messagebox", {kActivate}, inbox.Receiver());
  ASSERT_TRUE(other.ok());
  const std::string socket = SocketOf(root_, *handle);
  WindowHandle stray = 1;
  while (stray == *handle || stray == *other) ++stray;
  ASSERT_TRUE(SendTo(root_, socket, PostBytes(stray, kChildInstallerClose)).ok());  // no such window here
  ASSERT_TRUE(SendTo(root_, socket, "abc").ok());
  ASSERT_TRUE(SendTo(root_, socket, PostBytes(*handle, kChildInstallerClose) + "x").ok());
  // Both windows take posts through the one socket; the accepted one behind the others shows they
  // were all handled.
  ASSERT_TRUE(SendTo(root_, socket, PostBytes(*other, kActivate)).ok());
  ASSERT_TRUE(registry.PostRemote(*handle, kChildInstallerClose).ok());
  EXPECT_THAT(inbox.WaitFor(2), ElementsAre(Pair(*other, kActivate), Pair(*handle, kChildInstallerClose)));
  registry.Unregister(*handle);
  registry.Unregister(*other);

  const std::string tool = "window post from uid " + std::to_string(::geteuid()) + " pid " +
                           std::to_string(unaccepted.pid) + " dropped: ";
  const std::string self = "window post from uid " + std::to_string(::geteuid()) + " pid " +
                           std::to_string(::getpid()) + " dropped: ";
  EXPECT_THAT(DropLines(),
              ElementsAre(tool + "window " + std::to_string(*handle) + " takes no message 1045 from other processes",
                          self + "no window " + std::to_string(stray) + " here",
                          self + "3 bytes are not a post", self + "9 bytes are not a post"));
}

// A process of another account that holds a socket connected to the window socket before it gave
// its rights up (the only way such a process reaches it) and sends without pause: every post is
// refused on the kernel's word of who sent it, and the log takes a bounded number of lines however
// many come. The process's clock stands still unless the test moves it.
TEST_F(DroppedPosts, AFloodFromAnotherAccountIsRefusedAndLoggedAtABoundedRate) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to send as another user";
  if (testing_support::RanInOwnProcess()) return;
  OpenLog();
  base::FakeClock clock;
  base::ScopedClockOverride use_clock(clock);
  WindowRegistry& registry = WindowRegistry::Instance();
  Inbox inbox;
  auto handle = registry.Register("velmora_install", {kChildInstallerClose}, inbox.Receiver());
  ASSERT_TRUE(handle.ok()) << handle.Text();
  const WindowHandle window = *handle;
  const std::string socket = SocketOf(root_, window);
  auto flood = [&](int count) {
    auto stranger = ChildProcess::Fork([&](int) {
      platform::UniqueFd sender = ConnectedTo(root_, socket);
      if (!sender.valid() || !BecomeStranger()) return 2;
      const std::string bytes = PostBytes(window, kChildInstallerClose);
      for (int i = 0; i < count; ++i) {
        // Waits while the receiver's queue is full: every post goes in.
        if (::send(sender.get(), bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) return 3;
      }
      return 0;
    });
    const pid_t pid = stranger->pid();
    EXPECT_EQ(stranger->Wait(60000), 0);
    return pid;
  };

  constexpr int kFlood = 3000;
  const pid_t first = flood(kFlood);
  // Root's post behind the flood arrives alone, once the flood has been read.
  ASSERT_TRUE(registry.PostRemote(window, kChildInstallerClose).ok());
  EXPECT_THAT(inbox.WaitFor(1), ElementsAre(Pair(window, kChildInstallerClose)));
  // Time passes: room for one more line, which counts what was held back.
  clock.Advance(ui::PostDropLog::kRefill);
  const pid_t second = flood(1);
  ASSERT_TRUE(registry.PostRemote(window, kChildInstallerClose).ok());
  EXPECT_EQ(inbox.WaitFor(2).size(), 2u);
  registry.Unregister(window);

  const std::string refused = " dropped: not the machine's user";
  std::vector<std::string> expected(ui::PostDropLog::kBurst,
                                    "window post from uid 65534 pid " + std::to_string(first) + refused);
  expected.push_back("window post from uid 65534 pid " + std::to_string(second) + refused + " (" +
                     std::to_string(kFlood - ui::PostDropLog::kBurst) + " more dropped without a line before it)");
  EXPECT_EQ(DropLines(), expected);
}

// Another account cannot send to the window socket by any name it can give it: through the
// registry, at the socket's path, or through a link of its own to that path. However fast it
// tries, every post of the machine's user is taken at once.
TEST(WindowRegistry, AnotherAccountCannotReachTheSocket) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to send as another user";
  TempMachineRoot root;
  WindowRegistry& registry = WindowRegistry::Instance();
  Inbox inbox;
  auto handle = registry.Register("velmora_install", {kActivate}, inbox.Receiver());
  ASSERT_TRUE(handle.ok()) << handle.Text();
  const WindowHandle window = *handle;
  const fs::path socket = root.dir() / "windows" / SocketOf(root, window);
  const fs::path link = fs::temp_directory_path() / ("tessaro-stranger-link-" + std::to_string(::getpid()));
  if (socket.native().size() >= sizeof(sockaddr_un::sun_path)) GTEST_SKIP() << "the root's path is too long";

  constexpr int kTries = 5000;
  auto stranger = ChildProcess::Fork([&](int out) {
    if (!BecomeStranger()) return 2;
    std::error_code ignored;
    fs::create_symlink(socket, link, ignored);
    testing_support::WriteLine(out, "trying");
    const std::string bytes = PostBytes(window, kActivate);
    int reached = 0;
    for (int i = 0; i < kTries; ++i) {
      reached += WindowRegistry::Instance().PostRemote(window, kActivate).ok();
      reached += SentToPath(socket, bytes);
      reached += SentToPath(link, bytes);
    }
    fs::remove(link, ignored);
    testing_support::WriteLine(out, "reached " + std::to_string(reached));
    return 0;
  });
  std::string line;
  ASSERT_TRUE(stranger->ReadLine(&line));
  EXPECT_EQ(line, "trying");
  for (size_t posted = 1; posted <= 50; ++posted) {
    platform::Result<> sent = registry.PostRemote(window, kActivate);
    ASSERT_TRUE(sent.ok()) << posted << ": " << sent.Text();
    ASSERT_EQ(inbox.WaitFor(posted).size(), posted);
  }
  ASSERT_TRUE(stranger->ReadLine(&line, 60000));
  EXPECT_EQ(line, "reached 0");
  EXPECT_EQ(stranger->Wait(), 0);
  registry.Unregister(window);
  std::error_code ignored;
  fs::remove(link, ignored);
}

// In an account's own machine its windows take posts from that account alone, none from root's
// processes. Root's post is queued first: had it been taken, it would have come before the account's.
TEST(WindowRegistry, InAnAccountsMachineItsWindowsTakeNoPostsFromRoot) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, and a second account";
  TempMachineRoot root;
  ASSERT_TRUE(testing_support::HandOver(root.dir(), kStranger));
  auto window = ChildProcess::Fork([](int out) {
    if (!BecomeStranger()) return 2;
    auto handle = WindowRegistry::Instance().Register(
        "velmora_install", {kChildInstallerClose, kActivate},
        [out](WindowHandle, uint32_t message) { testing_support::WriteLine(out, "took " + std::to_string(message)); });
    if (!handle.ok()) return 3;
    testing_support::WriteLine(out, std::to_string(*handle));
    for (;;) ::pause();
  });
  std::string line;
  ASSERT_TRUE(window->ReadLine(&line)) << "the account's window did not open";
  const auto handle = static_cast<WindowHandle>(std::stoul(line));

  ASSERT_TRUE(SendTo(root, SocketOf(root, handle), PostBytes(handle, kChildInstallerClose)).ok());
  auto account = ChildProcess::Fork([handle](int) {
    if (!BecomeStranger()) return 2;
    return WindowRegistry::Instance().PostRemote(handle, kActivate).ok() ? 0 : 3;
  });
  EXPECT_EQ(account->Wait(), 0) << "the account's own post was not sent";
  ASSERT_TRUE(window->ReadLine(&line));
  EXPECT_EQ(line, "took " + std::to_string(kActivate)) << "root's post was taken before the account's";
}

// Another process of the machine's account holds the windows folder's lock. Nothing waits for it
// for long: a new window opens without an
// entry, so other processes cannot reach it; a closed window's entry stays until its process exits;
// a look that meets a leftover gives up; the admin tool's list ends with an error naming the lock;
// and the log says each. Once the lock is let go, all of it works again.
TEST(WindowRegistry, AHeldLockHoldsNothingUpForLong) {
  if (testing_support::RanInOwnProcess()) return;
  ui_test::HeadlessRoot headless(ui_test::Entries{{"window.xml", R"(<Window size="100,80"/>)"}});
  const TempMachineRoot& root = headless.root();
  base::Logger::Instance().Open("velmora_install", std::ios::app);
  WindowRegistry& registry = WindowRegistry::Instance();
  Inbox inbox;
  auto mine = registry.Register("velmora_install", {kActivate}, inbox.Receiver());
  ASSERT_TRUE(mine.ok()) << mine.Text();
  auto ended = ChildProcess::Fork([](int) { return 0; });
  const uint32_t ended_pid = static_cast<uint32_t>(ended->pid());
  ended->Wait();
  std::ofstream(EntryPath(root, 1001)) << nlohmann::json{{"handle", 1001},
                                                         {"class", "velmora_install"},
                                                         {"pid", ended_pid},
                                                         {"start_time", 0},
                                                         {"uid", ::geteuid()},
                                                         {"serial", 1},
                                                         {"socket", "socket." + std::to_string(ended_pid) + ".0.0000abcd"}}
                                              .dump();

  platform::SetWindowLockWaitForTesting(std::chrono::milliseconds(200));
  struct RestoreWait {
    ~RestoreWait() { platform::SetWindowLockWaitForTesting(platform::kWindowLockWait); }
  } restore_wait;
  const fs::path lock = root.dir() / "windows" / "lock";
  auto holder = ChildProcess::Fork([&](int out) {
    const int fd = ::open(lock.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0) return 3;
    testing_support::WriteLine(out, "held");
    for (;;) ::pause();
  });
  std::string line;
  ASSERT_TRUE(holder->ReadLine(&line));
  ASSERT_EQ(line, "held");
  const std::string held = "error 1460: " + lock.string() + " is held by another process; given up after ";

  auto other = registry.Register("velmora_install_other", {}, nullptr);
  EXPECT_EQ(other.Text(), held + "200 ms");
  WindowHandle unreachable = 0;
  {
    ui_test::TestWindow window("window.xml", "velmora_install_messagebox");
    ASSERT_TRUE(window.Create(0, u"Held", {}));
    unreachable = window.GetHandle();
    EXPECT_NE(unreachable & 0x80000000u, 0u) << "a handle of this process alone";
  }
  EXPECT_EQ(registry.FindByClass("velmora_install"), std::nullopt);
  auto listed = RunMachineTool(root.dir(), {"window", "list"});
  EXPECT_EQ(listed.exit_code, 1);
  EXPECT_EQ(listed.err, "tessaro-machine: cannot read the windows: " + held + "3000 ms\n");
  registry.Unregister(*mine);
  EXPECT_TRUE(fs::exists(EntryPath(root, *mine)));

  holder->Kill();
  holder->Wait();
  // The closed window's entry goes at its process's exit, or with a later removal.
  EXPECT_TRUE(platform::WindowEntries(root.dir()).Remove(*mine).ok());
  EXPECT_EQ(registry.FindByClass("velmora_install"), std::nullopt);
  EXPECT_FALSE(fs::exists(EntryPath(root, 1001)));
  auto again = registry.Register("velmora_install_other", {}, nullptr);
  ASSERT_TRUE(again.ok()) << again.Text();
  listed = RunMachineTool(root.dir(), {"window", "list"});
  EXPECT_EQ(listed.exit_code, 0) << listed.err;
  EXPECT_EQ(listed.out.rfind(std::to_string(*again) + "\tvelmora_install_other\t", 0), 0u) << listed.out;
  EXPECT_EQ(registry.FindByClass("velmora_install_other"), *again);
  registry.Unregister(*again);

  base::Logger::Instance().Close();
  std::vector<std::string> lines;
  for (const auto& [function, message] : testing_support::ReadLogLines()) lines.push_back(message);
  EXPECT_THAT(lines, testing::IsSupersetOf({
                         "window of class velmora_install_messagebox not registered (" + held +
                             "200 ms); other processes cannot reach it",
                         "the machine's windows cannot be read: " + held + "200 ms",
                         "window " + std::to_string(*mine) + " entry not removed: " + held + "200 ms",
                     }));
}

}  // namespace
