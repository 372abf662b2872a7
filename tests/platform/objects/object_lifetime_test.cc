// How long named objects live beyond a holder's close: at exit, across fork, after a crash, when
// their memory is still needed, and when their machine root goes; and whose files they may be.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "platform/core/machine_root.h"
#include "platform/core/win_error.h"
#include "platform/objects/holder_lock.h"
#include "platform/objects/named_mutex.h"
#include "platform/objects/named_object.h"
#include "platform/objects/named_semaphore.h"
#include "platform/objects/shared_memory.h"
#include "tests/platform/objects/shm_files.h"
#include "tests/support/child_process.h"
#include "tests/support/opened_objects.h"
#include "tests/support/temp_machine_root.h"

using namespace platform;
using testing_support::BinPath;
using testing_support::ChildProcess;
using testing_support::Opened;
using testing_support::ShmFilesOfRoot;
using testing_support::TempMachineRoot;
using testing_support::WriteLine;
namespace fs = std::filesystem;

namespace {

// The /dev/shm file that the mapping `name` gets in the current root (made and let go to learn it).
fs::path FileOfMapping(const char16_t* name) {
  const std::set<std::string> before = ShmFilesOfRoot();
  SharedMemory probe = Opened(SharedMemory::Create(name, 64));
  std::set<std::string> after = ShmFilesOfRoot();
  for (const std::string& file : before) after.erase(file);
  EXPECT_EQ(after.size(), 1u);
  return after.empty() ? fs::path() : fs::path(*after.begin());
}

// A process that holds the mapping `name` until it is killed.
std::unique_ptr<ChildProcess> HolderOf(const char16_t* name) {
  auto child = ChildProcess::Fork([name](int out) -> int {
    SharedMemory m = Opened(SharedMemory::Create(name, 64));
    WriteLine(out, m.valid() ? "ready" : "failed");
    for (;;) ::pause();
  });
  return child && child->WaitForLine("ready") ? std::move(child) : nullptr;
}

// Whether some process waits in the kernel for a lock on `file` (a "->" line of /proc/locks), asked
// again for a while: a process that opens the file comes to wait some time after it starts.
bool SomeoneWaitsToLock(const fs::path& file) {
  struct stat st;
  if (::stat(file.c_str(), &st) != 0) return false;
  const std::string inode = ":" + std::to_string(st.st_ino) + " ";
  for (int attempt = 0; attempt < 3000; ++attempt) {
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);) {
      if (line.find("->") != std::string::npos && line.find(inode) != std::string::npos) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

std::map<std::string, bool> LiveByName() {
  std::map<std::string, bool> live;
  for (const auto& info : ListNamedObjects()) live[info.name] = info.live;
  return live;
}

// Reads byte 0 of an object's memory as "a message waits".
const NamedObject::StillNeeded kFirstByteSet = [](const void* data, size_t) {
  return static_cast<const uint8_t*>(data)[0] != 0;
};

NamedObject OpenLingering(const char16_t* name, uint32_t* error) {
  return Opened(
      NamedObject::Open(ObjectKind::kFileMapping, name, OpenDisposition::kCreateOrOpen, 64, nullptr, kFirstByteSet),
      error);
}

}  // namespace

TEST(ObjectNames, NoOtherAccountCanForetellThem) {
  TempMachineRoot root;
  const fs::path first = FileOfMapping(u"Global\\foretold");
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first.filename().string().find("foretold"), std::string::npos);
  struct stat st;
  ASSERT_EQ(::stat((root.dir() / "objects" / "key").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "the key is its owner's alone";
  ASSERT_EQ(::stat((root.dir() / "objects").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A root made anew at the same path has a new key, and with it other names.
  const fs::path old = root.dir().string() + ".old";
  fs::rename(root.dir(), old);
  ASSERT_TRUE(InitMachineRoot(root.dir()));
  const fs::path second = FileOfMapping(u"Global\\foretold");
  EXPECT_NE(second.filename().string().substr(0, 20), first.filename().string().substr(0, 20));
  EXPECT_NE(second, first);
  fs::remove_all(old);
}

TEST(ObjectNames, AFileUnderTheNameThatIsNotTheUsersIsNeverUsed) {
  TempMachineRoot root;
  struct Case {
    const char* what;
    uid_t owner;  // 0: the machine's user (the test's own account)
    mode_t mode;
  };
  const Case cases[] = {
      {"readable by others", 0, 0644},
      {"writable by others", 0, 0666},
      {"another account's", 65533, 0600},
      {"another account's, open to all", 65533, 0666},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.owner != 0 && ::geteuid() != 0) GTEST_SKIP() << "needs root to play another account";
    const fs::path path = FileOfMapping(u"Global\\squatted");
    ASSERT_FALSE(path.empty());
    {
      std::ofstream planted(path);
      planted << std::string(8192, 'p');
    }
    ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
    if (c.owner != 0) {
      ASSERT_EQ(::chown(path.c_str(), c.owner, c.owner), 0);
    }
    for (bool create : {true, false}) {
      testing::internal::CaptureStderr();
      uint32_t error = 0;
      SharedMemory m = create ? Opened(SharedMemory::Create(u"Global\\squatted", 64), &error)
                              : Opened(SharedMemory::Open(u"Global\\squatted"), &error);
      const std::string said = testing::internal::GetCapturedStderr();
      EXPECT_FALSE(m.valid());
      EXPECT_EQ(error, kErrorAccessDenied);
      EXPECT_NE(said.find(path.string() + " (owner "), std::string::npos) << "said on standard error: " << said;
    }
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0) << "left where it is";
    EXPECT_EQ(st.st_size, 8192);
    fs::remove(path);
  }
}

TEST(ObjectLifetime, AnExitingProcessLetsGoOfWhatItHolds) {
  TempMachineRoot root;
  SharedMemory parents = Opened(SharedMemory::Create(u"Global\\parents", 64));
  ASSERT_TRUE(parents.valid());
  const std::set<std::string> before = ShmFilesOfRoot();
  auto child = ChildProcess::Fork([](int out) {
    NamedMutex mutex = Opened(NamedMutex::Create(u"Global\\childs-mutex"));
    NamedSemaphore semaphore = Opened(NamedSemaphore::Create(u"childs-semaphore", 0, 1));
    SharedMemory mapping = Opened(SharedMemory::Create(u"Global\\childs-mapping", 64));
    if (!mutex.valid() || !semaphore.valid() || !mapping.valid()) return 2;
    WriteLine(out, "made");
    std::exit(0);  // with the objects still open, as a program that ends without closing them
  });
  ASSERT_TRUE(child->WaitForLine("made"));
  EXPECT_EQ(child->Wait(), 0);
  EXPECT_EQ(ShmFilesOfRoot(), before) << "nothing of the child's is left, and the parent's mapping stays";
  uint32_t error = 0;
  EXPECT_TRUE(Opened(SharedMemory::Open(u"Global\\parents"), &error).valid());
}

TEST(ObjectLifetime, AForkedChildNeverActsForItsParent) {
  TempMachineRoot root;
  SharedMemory mapping = Opened(SharedMemory::Create(u"Global\\inherited", 64));
  NamedMutex mutex = Opened(NamedMutex::Create(u"Global\\inherited"));
  ASSERT_TRUE(mapping.valid() && mutex.valid());
  std::strcpy(static_cast<char*>(mapping.data()), "parent's");
  auto child = ChildProcess::Fork([&](int) {
    // Closing the copies it inherited, then exiting, must leave the parent holding both.
    mapping.Close();
    mutex.Close();
    uint32_t error = 0;
    SharedMemory own = Opened(SharedMemory::Open(u"Global\\inherited"), &error);
    if (!own.valid() || error != kErrorAlreadyExists) return 2;
    std::exit(std::strcmp(static_cast<char*>(own.data()), "parent's") == 0 ? 0 : 3);
  });
  EXPECT_EQ(child->Wait(), 0);
  uint32_t error = 0;
  SharedMemory again = Opened(SharedMemory::Open(u"Global\\inherited"), &error);
  ASSERT_TRUE(again.valid());
  EXPECT_STREQ(static_cast<char*>(again.data()), "parent's");
  EXPECT_TRUE(Opened(NamedMutex::Open(u"Global\\inherited"), &error).valid());
  EXPECT_EQ(LiveByName(), (std::map<std::string, bool>{{"Global\\inherited", true}})) << "two objects, one name";
}

TEST(ObjectLifetime, AKilledHoldersObjectsGoAtTheRootsNextUse) {
  TempMachineRoot root;
  auto child = HolderOf(u"Global\\left");
  ASSERT_NE(child, nullptr);
  child->Kill(SIGKILL);
  child->Wait();
  EXPECT_EQ(LiveByName(), (std::map<std::string, bool>{{"Global\\left", false}}));
  // Another process's first object in the root.
  auto holder = ChildProcess::Spawn({BinPath("tessaro-machine").string(), "object", "hold", "Global\\next"});
  ASSERT_TRUE(holder->WaitForLine("held"));
  EXPECT_EQ(LiveByName(), (std::map<std::string, bool>{{"Global\\next", true}}));
}

// An opener that finds the object's file while a last holder decides about it waits for the decision.
// When that removed the object, the opener makes it afresh: had it joined the removed copy, it would
// hold an object that the next opener, finding no file, makes anew beside it.
TEST(ObjectLifetime, AnOpenerThatWaitedOnARemovalMakesTheObjectAfresh) {
  TempMachineRoot root;
  const fs::path file = FileOfMapping(u"Local\\decided");
  auto holder = HolderOf(u"Local\\decided");
  ASSERT_NE(holder, nullptr);
  holder->Kill(SIGKILL);
  holder->Wait();
  // What the killed holder left, marked, and taken by a last holder that is deciding about it.
  const int deciding = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(deciding, 0);
  ASSERT_EQ(::pwrite(deciding, "old", 3, 0), 3);
  ASSERT_TRUE(TryLockFile(deciding, F_WRLCK));
  auto opener = ChildProcess::Fork([deciding](int out) {
    ::close(deciding);  // the lock stays the parent's alone
    uint32_t error = 0;
    SharedMemory m = Opened(SharedMemory::Create(u"Local\\decided", 64), &error);
    if (!m.valid()) return 2;
    const bool old = std::memcmp(m.data(), "old", 3) == 0;
    WriteLine(out, error == kErrorSuccess && !old ? "fresh" : "joined the removed copy, error " + std::to_string(error));
    return 0;
  });
  EXPECT_TRUE(SomeoneWaitsToLock(file));
  ASSERT_EQ(::unlink(file.c_str()), 0);
  ::close(deciding);
  std::string line;
  EXPECT_TRUE(opener->ReadLine(&line, 30000));
  EXPECT_EQ(line, "fresh");
  EXPECT_EQ(opener->Wait(30000), 0);
}

TEST(ObjectLifetime, AnObjectWhoseMemoryIsStillNeededOutlivesItsHolders) {
  TempMachineRoot root;
  uint32_t error = 0;
  // Not needed: it goes with its last holder, as any object.
  OpenLingering(u"Global\\idle", &error).Close();
  EXPECT_EQ(error, kErrorSuccess);
  EXPECT_TRUE(ShmFilesOfRoot().empty());

  // Needed: it stays, and the next opener takes it as it is.
  NamedObject first = OpenLingering(u"Global\\message", &error);
  ASSERT_TRUE(first.valid());
  std::strcpy(static_cast<char*>(first.data()), "in flight");
  first.Close();
  EXPECT_EQ(LiveByName(), (std::map<std::string, bool>{{"Global\\message", false}}));
  NamedObject reader = OpenLingering(u"Global\\message", &error);
  ASSERT_TRUE(reader.valid());
  EXPECT_EQ(error, kErrorAlreadyExists);
  EXPECT_STREQ(static_cast<char*>(reader.data()), "in flight");
  std::memset(reader.data(), 0, 16);  // read: no longer needed
  reader.Close();
  EXPECT_TRUE(ShmFilesOfRoot().empty());

  // An opener that does not know what the memory means starts it afresh.
  NamedObject again = OpenLingering(u"Global\\message", &error);
  std::strcpy(static_cast<char*>(again.data()), "in flight");
  again.Close();
  NamedObject plain = Opened(
      NamedObject::Open(ObjectKind::kFileMapping, u"Global\\message", OpenDisposition::kCreateOrOpen, 64, nullptr),
      &error);
  EXPECT_EQ(error, kErrorSuccess);
  EXPECT_EQ(static_cast<char*>(plain.data())[0], 0);
}

TEST(ObjectLifetime, TheSweepRemovesWhatNoOneWillRead) {
  TempMachineRoot root;
  uint32_t error = 0;
  NamedObject message = OpenLingering(u"Global\\message", &error);
  static_cast<char*>(message.data())[0] = 1;
  message.Close();
  SharedMemory reader = Opened(SharedMemory::Create(u"Global\\reader", 64));
  EXPECT_EQ(RemoveDeadObjects(), 0) << "kept while a process of the root may still read it";
  EXPECT_EQ(LiveByName().count("Global\\message"), 1u);
  reader.Close();
  EXPECT_EQ(RemoveDeadObjects(), 1) << "nobody holds anything of the root any more";
  EXPECT_TRUE(ShmFilesOfRoot().empty());

  message = OpenLingering(u"Global\\message", &error);
  static_cast<char*>(message.data())[0] = 1;
  message.Close();
  reader = Opened(SharedMemory::Create(u"Global\\reader", 64));
  // Other tests' roots may leave objects for the same sweep: count only this root's.
  EXPECT_GE(RemoveDeadObjects(SweepScope::kRootRemoved), 1);
  EXPECT_EQ(LiveByName(), (std::map<std::string, bool>{{"Global\\reader", true}})) << "the root goes: nobody will read it";
}

TEST(ObjectLifetime, TheSweepOfARemovedRootTakesWhatRootsThatAreGoneLeft) {
  TempMachineRoot survivor;
  std::string gone_prefix;
  {
    TempMachineRoot gone;
    auto child = HolderOf(u"Global\\left");
    ASSERT_NE(child, nullptr);
    gone_prefix = SharedMemoryPrefix();
    // The root goes while its holder still runs, then the holder dies.
    std::error_code ec;
    fs::remove_all(gone.dir(), ec);
    child->Kill(SIGKILL);
    child->Wait();
  }
  auto left = [&] {
    int count = 0;
    for (const auto& e : fs::directory_iterator("/dev/shm")) count += e.path().filename().string().starts_with(gone_prefix);
    return count;
  };
  // A test running beside this one may sweep first when its own root goes.
  ASSERT_LE(left(), 1);
  RemoveDeadObjects(SweepScope::kRootRemoved);
  EXPECT_EQ(left(), 0);
}
