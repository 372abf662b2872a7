// The machine's window entries where links have been planted: at the windows folder itself, at its
// lock, at an entry and at a socket. Whatever the caller does, nothing outside the folder is read
// as an entry, removed, made, changed or sent to.
#include "platform/window/window_entries.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/core/unique_fd.h"
#include "platform/core/win_error.h"
#include "platform/process/process_exists.h"
#include "tests/support/child_process.h"
#include "tests/support/hand_over.h"
#include "tests/support/temp_machine_root.h"

namespace {

namespace fs = std::filesystem;
using platform::WindowEntries;
using testing_support::ChildProcess;
using testing_support::TempMachineRoot;

// What a folder holds: each name with its bytes, owner and mode.
std::map<std::string, std::string> Contents(const fs::path& folder) {
  std::map<std::string, std::string> contents;
  for (const fs::directory_entry& file : fs::directory_iterator(folder)) {
    struct stat st {};
    ::lstat(file.path().c_str(), &st);
    std::ifstream in(file.path(), std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    contents[file.path().filename().string()] =
        bytes.str() + "|uid=" + std::to_string(st.st_uid) + "|mode=" + std::to_string(st.st_mode);
  }
  return contents;
}

// The process id of a process that has ended.
uint32_t EndedProcess() {
  auto child = ChildProcess::Fork([](int) { return 0; });
  const auto pid = static_cast<uint32_t>(child->pid());
  child->Wait();
  return pid;
}

// A socket name as the process `pid` that started at `start` would have one.
std::string SocketNameOf(uint32_t pid, uint64_t start) {
  return "socket." + std::to_string(pid) + "." + std::to_string(start) + ".0000abcd";
}

std::string EntryText(uint32_t handle, uint32_t pid, uint64_t start) {
  return nlohmann::json{{"handle", handle},
                        {"class", "velmora_install"},
                        {"pid", pid},
                        {"start_time", start},
                        {"uid", ::geteuid()},
                        {"serial", 1},
                        {"socket", SocketNameOf(pid, start)}}
      .dump();
}

// A folder outside the windows folder, standing for one that root owns elsewhere on the machine,
// with files named like the entries of windows whose processes have ended.
class PlantedLinks : public testing::Test {
 protected:
  PlantedLinks() {
    fs::create_directories(elsewhere_);
    std::ofstream(elsewhere_ / "1001") << EntryText(1001, EndedProcess(), 0);
    std::ofstream(elsewhere_ / "1002") << "not an entry";
  }

  fs::path Windows() const { return root_.dir() / "windows"; }

  // The user moves the windows folder away and puts a link to `elsewhere_` at its place.
  void SwapForALink() const {
    if (fs::exists(Windows())) fs::rename(Windows(), root_.dir() / "windows.moved");
    fs::create_directory_symlink(elsewhere_, Windows());
  }

  TempMachineRoot root_;
  const fs::path elsewhere_ = root_.dir() / "elsewhere";
  WindowEntries entries_{root_.dir()};
};

TEST_F(PlantedLinks, ALinkAtTheFolderIsNeverFollowed) {
  platform::Result<platform::WindowSocket> socket = entries_.OpenSocket();
  ASSERT_TRUE(socket.ok()) << socket.Text();
  std::ofstream(elsewhere_ / socket->name) << "root's file";
  SwapForALink();
  const auto before = Contents(elsewhere_);
  platform::WindowEntry entry;
  entry.socket = socket->name;
  const struct {
    const char* what;
    std::function<platform::Result<>()> run;
  } calls[] = {
      {"list", [&] { return entries_.List().status(); }},
      {"find a leftover", [&] { return entries_.Find(1001).status(); }},
      {"find a broken file", [&] { return entries_.Find(1002).status(); }},
      {"remove", [&] { return entries_.Remove(1001); }},
      {"add", [&] { return entries_.Add("velmora_install", socket->name).status(); }},
      {"open a socket", [&] { return entries_.OpenSocket().status(); }},
      {"send", [&] { return entries_.Send(entry, "post"); }},
      {"close the socket", [&] { return entries_.CloseSocket(socket->name); }},
  };
  for (const auto& call : calls) {
    const platform::Result<> result = call.run();
    EXPECT_EQ(result.error(), platform::kErrorAccessDenied) << call.what << ": " << result.Text();
    EXPECT_NE(result.Text().find(Windows().string()), std::string::npos) << call.what << ": " << result.Text();
    EXPECT_EQ(Contents(elsewhere_), before) << call.what;
  }
  EXPECT_FALSE(fs::exists(elsewhere_ / "lock"));
  EXPECT_TRUE(fs::is_symlink(Windows()));
}

// The user swaps the folder for a link while a window lives: neither the window's removal nor the
// process's exit reaches through it.
TEST_F(PlantedLinks, AFolderSwappedWhileAWindowLivesIsNotFollowed) {
  auto child = ChildProcess::Fork([&](int out) -> int {
    WindowEntries entries(root_.dir());
    platform::Result<platform::WindowSocket> socket = entries.OpenSocket();
    if (!socket.ok()) return 2;
    platform::Result<uint32_t> handle = entries.Add("velmora_install", socket->name);
    if (!handle.ok()) return 3;
    const std::string name = std::to_string(*handle);
    std::ofstream(elsewhere_ / name) << "root's file";
    std::ofstream(elsewhere_ / socket->name) << "root's file";
    SwapForALink();
    testing_support::WriteLine(out, name);
    testing_support::WriteLine(out, socket->name);
    testing_support::WriteLine(out, std::to_string(entries.Remove(*handle).error()));
    std::exit(0);  // a normal exit, which removes the files the process still has
  });
  std::string handle, socket, removed;
  ASSERT_TRUE(child->ReadLine(&handle));
  ASSERT_TRUE(child->ReadLine(&socket));
  ASSERT_TRUE(child->ReadLine(&removed));
  EXPECT_EQ(child->Wait(), 0);
  EXPECT_EQ(removed, std::to_string(platform::kErrorAccessDenied));
  EXPECT_TRUE(fs::exists(elsewhere_ / handle));
  EXPECT_TRUE(fs::exists(elsewhere_ / socket));
  EXPECT_TRUE(fs::exists(elsewhere_ / "1001"));
  EXPECT_FALSE(fs::exists(elsewhere_ / "lock"));
  // The real files are left where they were, for the next look to find their process gone.
  EXPECT_TRUE(fs::exists(root_.dir() / "windows.moved" / handle));
}

// Inside the folder, which is the desktop user's: a link under an entry's name is a leftover (the
// link goes, its target stays), and a lock that is a link or has another name elsewhere is refused.
TEST_F(PlantedLinks, LinksAndSharedFilesAtAnEntryOrTheLock) {
  platform::Result<platform::WindowSocket> socket = entries_.OpenSocket();
  ASSERT_TRUE(socket.ok()) << socket.Text();
  platform::Result<uint32_t> first = entries_.Add("velmora_install", socket->name);
  ASSERT_TRUE(first.ok()) << first.Text();
  const uint64_t start = platform::ProcessStartTime(::getpid()).value();
  std::ofstream(elsewhere_ / "1003") << EntryText(1003, ::getpid(), start);
  fs::create_symlink(elsewhere_ / "1003", Windows() / "1003");
  const auto before = Contents(elsewhere_);

  auto listed = entries_.List();
  ASSERT_TRUE(listed.ok()) << listed.Text();
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ(listed->front().handle, *first);
  EXPECT_FALSE(fs::is_symlink(Windows() / "1003"));
  EXPECT_EQ(entries_.Find(1003).error(), platform::kErrorInvalidWindowHandle);
  EXPECT_EQ(Contents(elsewhere_), before);

  fs::remove(Windows() / "lock");
  const struct {
    const char* what;
    std::function<void(const fs::path& lock)> plant;
  } locks[] = {
      {"a link to a file", [&](const fs::path& lock) { fs::create_symlink(elsewhere_ / "1002", lock); }},
      {"a link to nothing", [&](const fs::path& lock) { fs::create_symlink(elsewhere_ / "made", lock); }},
      {"a second name of a file", [&](const fs::path& lock) { fs::create_hard_link(elsewhere_ / "1002", lock); }},
  };
  for (const auto& lock : locks) {
    lock.plant(Windows() / "lock");
    EXPECT_EQ(entries_.Add("velmora_install", socket->name).error(), platform::kErrorAccessDenied) << lock.what;
    EXPECT_EQ(entries_.Remove(*first).error(), platform::kErrorAccessDenied) << lock.what;
    EXPECT_EQ(Contents(elsewhere_), before) << lock.what;
    fs::remove(Windows() / "lock");
  }
  EXPECT_TRUE(entries_.Remove(*first).ok());
  EXPECT_TRUE(entries_.CloseSocket(socket->name).ok());
  EXPECT_FALSE(fs::exists(fs::symlink_status(Windows() / socket->name)));
}

// The socket of a process that ended without removing it goes with the next listing; a live
// process's socket stays.
TEST(WindowSockets, AnEndedProcesssSocketGoesWithTheNextListing) {
  TempMachineRoot root;
  const fs::path windows = root.dir() / "windows";
  auto names = [&] {
    std::set<std::string> found;
    for (const fs::directory_entry& file : fs::directory_iterator(windows)) found.insert(file.path().filename());
    return found;
  };
  auto ended = ChildProcess::Fork([&](int) {
    // Gone without its exit's removal.
    if (WindowEntries(root.dir()).OpenSocket().ok()) ::_exit(0);
    return 3;
  });
  const pid_t ended_pid = ended->pid();
  ASSERT_EQ(ended->Wait(), 0);
  const std::set<std::string> left = names();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left.begin()->rfind("socket." + std::to_string(ended_pid) + ".", 0), 0u) << *left.begin();

  WindowEntries entries(root.dir());
  platform::Result<platform::WindowSocket> socket = entries.OpenSocket();
  ASSERT_TRUE(socket.ok()) << socket.Text();
  ASSERT_TRUE(entries.List().ok());
  EXPECT_EQ(names(), std::set<std::string>{socket->name});
  EXPECT_TRUE(entries.CloseSocket(socket->name).ok());
}

// With root's rights in another account's machine nothing is made or changed among its windows: no
// folder, socket, entry or lock of root's, and no file of the account's removed. Each call that would
// is refused (5) with a line naming the folder.
TEST(WindowsOfAnotherAccount, RootMakesAndChangesNothingThere) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root's rights in another account's machine";
  constexpr uid_t kAccount = 65534;
  TempMachineRoot root;
  const fs::path windows = root.dir() / "windows";
  WindowEntries entries(root.dir());
  const std::string socket = SocketNameOf(::getpid(), platform::ProcessStartTime(::getpid()).value());
  const struct {
    const char* what;
    bool meets_a_leftover;  // in the account's folder; else there is no folder yet
    std::function<platform::Result<>()> call;
  } calls[] = {
      {"open a socket", false, [&] { return entries.OpenSocket().status(); }},
      {"add an entry", false, [&] { return entries.Add("velmora_install", socket).status(); }},
      {"list past a leftover", true, [&] { return entries.List().status(); }},
      {"find a leftover", true, [&] { return entries.Find(1001).status(); }},
      {"remove a leftover", true, [&] { return entries.Remove(1001); }},
  };
  for (const auto& call : calls) {
    SCOPED_TRACE(call.what);
    fs::remove_all(windows);
    if (call.meets_a_leftover) {
      ASSERT_EQ(::mkdir(windows.c_str(), 0700), 0);
      std::ofstream(windows / "1001") << EntryText(1001, EndedProcess(), 0);
    }
    ASSERT_TRUE(testing_support::HandOver(root.dir(), kAccount));
    const auto before = call.meets_a_leftover ? Contents(windows) : std::map<std::string, std::string>();
    testing::internal::CaptureStderr();
    const platform::Result<> result = call.call();
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(result.error(), platform::kErrorAccessDenied) << result.Text();
    EXPECT_NE(said.find(windows.string()), std::string::npos) << "said on standard error: " << said;
    if (call.meets_a_leftover) {
      EXPECT_EQ(Contents(windows), before);
    } else {
      EXPECT_FALSE(fs::exists(fs::symlink_status(windows)));
    }
  }
}

// A live entry whose socket name leads to a socket elsewhere: a post is never sent there.
TEST_F(PlantedLinks, ASocketReachedThroughALinkOrASecondNameIsNotSentTo) {
  platform::UniqueFd outside(::open(elsewhere_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  auto receiver = platform::DatagramReceiver::Bind(outside.get(), "outside");
  ASSERT_TRUE(receiver.ok()) << receiver.Text();
  platform::Result<platform::WindowSocket> own = entries_.OpenSocket();
  ASSERT_TRUE(own.ok()) << own.Text();

  const uint64_t start = platform::ProcessStartTime(::getpid()).value();
  platform::WindowEntry entry;
  entry.socket = SocketNameOf(::getpid(), start);
  const struct {
    const char* what;
    std::function<void(const fs::path& at)> plant;
  } sockets[] = {
      {"a link", [&](const fs::path& at) { fs::create_symlink(elsewhere_ / "outside", at); }},
      {"a second name", [&](const fs::path& at) { fs::create_hard_link(elsewhere_ / "outside", at); }},
  };
  for (const auto& socket : sockets) {
    socket.plant(Windows() / entry.socket);
    const platform::Result<> sent = entries_.Send(entry, "post");
    EXPECT_EQ(sent.error(), platform::kErrorAccessDenied) << socket.what << ": " << sent.Text();
    fs::remove(Windows() / entry.socket);
  }
  // What the outside socket receives first is what was sent to it directly.
  ASSERT_TRUE(platform::SendDatagram(outside.get(), "outside", "direct").ok());
  auto received = (*receiver)->Receive();
  ASSERT_TRUE(received.ok()) << received.Text();
  EXPECT_EQ(received->bytes, "direct");
  EXPECT_TRUE(entries_.CloseSocket(own->name).ok());
}

}  // namespace
