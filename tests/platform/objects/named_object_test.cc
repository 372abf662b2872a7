/*
 * Tests named kernel-style objects (mutexes, semaphores and file mappings) that are kept as files
 * under /dev/shm for each temporary machine root. NamedObject::Open creates or opens an object by
 * kind, name and disposition and reports a Windows-style error code; SharedMemory, NamedMutex and
 * NamedSemaphore are built on it. The tests cover lifetime through holders across processes,
 * including killed ones, and names that never become paths. They also cover namespaces and
 * sessions, ownership by account, mutex ownership and abandonment, and semaphore counts. Helpers
 * count this process's /dev/shm descriptors and mappings, and poll the holder counts shown by the
 * object listing.
 */
#include "platform/objects/named_object.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <nlohmann/json.hpp>

#include "platform/objects/named_mutex.h"
#include "platform/objects/named_semaphore.h"
#include "platform/objects/shared_memory.h"
#include "platform/core/win_error.h"
#include "tests/platform/objects/shm_files.h"
#include "tests/support/child_process.h"
#include "tests/support/hand_over.h"
#include "tests/support/opened_objects.h"
#include "tests/support/temp_machine_root.h"

using namespace platform;
using testing_support::ChildProcess;
using testing_support::Opened;
using testing_support::ShmFilesOfRoot;
using testing_support::TempMachineRoot;
using testing_support::WaitAnswer;
using testing_support::WriteLine;
namespace fs = std::filesystem;

namespace {

// A byte view of a mapping, for indexing.
uint8_t* MappedBytes(const SharedMemory& m) { return static_cast<uint8_t*>(m.data()); }

// What this process has open and mapped of /dev/shm: a failed open must leave both as they were.
struct ShmUse {
  size_t descriptors = 0;
  size_t mappings = 0;
  bool operator==(const ShmUse&) const = default;
};

// Counts descriptors whose link target lies under /dev/shm, and lines of /proc/self/maps that name
// a /dev/shm file. A link that cannot be read yields an empty path and is not counted; the
// error_code keeps it from throwing.
ShmUse CurrentShmUse() {
  ShmUse use;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    if (fs::read_symlink(entry.path(), ec).string().starts_with("/dev/shm/")) ++use.descriptors;
  }
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    if (line.find(" /dev/shm/") != std::string::npos) ++use.mappings;
  }
  return use;
}

}  // namespace

// For each kind: opening a name that does not exist fails with kErrorFileNotFound. The first
// create reports kErrorSuccess, and every later create or open reports kErrorAlreadyExists. The
// object lives until its last handle closes.
TEST(NamedObject, CreateAndOpenResultsPerKind) {
  TempMachineRoot root;
  for (ObjectKind kind : {ObjectKind::kMutex, ObjectKind::kSemaphore, ObjectKind::kFileMapping}) {
    SCOPED_TRACE(ObjectKindName(kind));
    uint32_t error = 0;
    auto open = [&](OpenDisposition d) {
      // Every call stores its result code into the shared error variable, which each check below
      // reads.
      return Opened(NamedObject::Open(kind, u"Global\\obj", d, 64, nullptr), &error);
    };
    EXPECT_FALSE(open(OpenDisposition::kOpenExisting).valid());
    EXPECT_EQ(error, kErrorFileNotFound);
    NamedObject first = open(OpenDisposition::kCreateOrOpen);
    ASSERT_TRUE(first.valid());
    EXPECT_EQ(error, kErrorSuccess);
    NamedObject second = open(OpenDisposition::kCreateOrOpen);
    EXPECT_EQ(error, kErrorAlreadyExists);
    NamedObject third = open(OpenDisposition::kOpenExisting);
    EXPECT_EQ(error, kErrorAlreadyExists);
    first.Close();
    second.Close();
    // Two of the three handles are closed, and the name still opens.
    EXPECT_TRUE(open(OpenDisposition::kOpenExisting).valid()) << "the third holder keeps it";
    third.Close();
    EXPECT_FALSE(open(OpenDisposition::kOpenExisting).valid());
    EXPECT_EQ(error, kErrorFileNotFound);
  }
  uint32_t error = 0;
  // An empty name, a namespace prefix with no name after it, and a size of zero are each refused
  // with kErrorInvalidParameter.
  EXPECT_FALSE(Opened(SharedMemory::Create(u"", 16), &error).valid());
  EXPECT_EQ(error, kErrorInvalidParameter);
  EXPECT_FALSE(Opened(SharedMemory::Create(u"Global\\", 16), &error).valid());
  EXPECT_EQ(error, kErrorInvalidParameter);
  EXPECT_FALSE(Opened(SharedMemory::Create(u"Global\\zero", 0), &error).valid());
  EXPECT_EQ(error, kErrorInvalidParameter);
}

TEST(NamedObject, AFailedOpenLeavesNothingOpenOrMapped) {
  TempMachineRoot root;
  // The root's first use is behind us, so the object that the child leaves stays until it is opened.
  SharedMemory first = Opened(SharedMemory::Create(u"Local\\first", 64));
  ASSERT_TRUE(first.valid());
  // The child creates an object and exits without closing it, so the object's file stays behind
  // with no holder. The case "nobody holds what was found" below later removes that one file.
  auto child = ChildProcess::Fork([](int out) -> int {
    SharedMemory left = Opened(SharedMemory::Create(u"Local\\left", 64));
    WriteLine(out, left.valid() ? "made" : "failed");
    ::_exit(0);  // ends without letting go, as a killed process: the file stays, with no holder
  });
  ASSERT_NE(child, nullptr);
  std::string said;
  child->ReadToEnd(&said);
  ASSERT_EQ(child->Wait(), 0);
  ASSERT_EQ(said, "made\n");
  // A snapshot taken after the child has exited. Each failed open below may change the set of
  // files only as its files_removed says, and must never change this process's descriptors or
  // mappings.
  const std::set<std::string> files = ShmFilesOfRoot();
  const ShmUse before = CurrentShmUse();

  struct Case {
    const char* what;
    const char16_t* name;
    OpenDisposition disposition;
    NamedObject::Initializer init;
    uint32_t error;
    size_t files_removed;
  };
  // An initializer that returns false gives kErrorInvalidFunction. An orphaned file found by an
  // open of an existing object is removed and reported as not found. An absent name is simply not
  // found.
  const Case cases[] = {
      {"the fresh memory's set-up refuses", u"Local\\refused", OpenDisposition::kCreateOrOpen,
       [](void*, size_t) { return false; }, kErrorInvalidFunction, 0},
      {"nobody holds what was found", u"Local\\left", OpenDisposition::kOpenExisting, nullptr, kErrorFileNotFound, 1},
      {"nothing under the name", u"Local\\none", OpenDisposition::kOpenExisting, nullptr, kErrorFileNotFound, 0},
  };
  size_t removed = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Result<NamedObject> opened = NamedObject::Open(ObjectKind::kFileMapping, c.name, c.disposition, 64, c.init);
    EXPECT_FALSE(opened.ok());
    EXPECT_EQ(opened.error(), c.error);
    removed += c.files_removed;
    // removed accumulates across cases, so the later cases also account for the file that the
    // second case removed.
    EXPECT_EQ(ShmFilesOfRoot().size(), files.size() - removed);
    EXPECT_EQ(CurrentShmUse(), before) << "a descriptor or a mapping was left behind";
  }
}

TEST(NamedObject, MappingIsFreshAfterItsLastHolderAndKeepsTheCreatorsSize) {
  TempMachineRoot root;
  // Sizes round up to whole pages: 10 bytes give one page, and 3 pages plus 1 byte give 4 pages.
  const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  uint32_t error = 0;
  SharedMemory a = Opened(SharedMemory::Create(u"Global\\m", 10), &error);
  ASSERT_TRUE(a.valid());
  EXPECT_EQ(a.size(), page);
  std::memset(a.data(), 0x5A, a.size());
  // This create asks for 5 pages but maps the existing single page, which already holds a's 0x5A
  // bytes.
  SharedMemory b = Opened(SharedMemory::Create(u"Global\\m", 5 * page), &error);
  EXPECT_EQ(error, kErrorAlreadyExists);
  EXPECT_EQ(b.size(), page) << "the creator's size wins";
  EXPECT_EQ(MappedBytes(b)[page - 1], 0x5A);
  a.Close();
  b.Close();
  // Both handles are closed, so the object is gone, and this create makes a fresh one:
  // zero-filled, with its own rounded size.
  SharedMemory c = Opened(SharedMemory::Create(u"Global\\m", 3 * page + 1), &error);
  EXPECT_EQ(error, kErrorSuccess);
  ASSERT_EQ(c.size(), 4 * page);
  for (size_t i = 0; i < c.size(); ++i) ASSERT_EQ(MappedBytes(c)[i], 0) << i;
}

TEST(NamedObject, BytesAreSharedBetweenProcesses) {
  TempMachineRoot root;
  SharedMemory mine = Opened(SharedMemory::Create(u"Local\\shared", 4096));
  ASSERT_TRUE(mine.valid());
  std::strcpy(static_cast<char*>(mine.data()), "from parent");
  auto child = ChildProcess::Fork([](int out) {
    uint32_t error = 0;
    SharedMemory theirs = Opened(SharedMemory::Open(u"Local\\shared"), &error);
    // Each failed check exits with its own code. Opening an existing mapping reports
    // kErrorAlreadyExists.
    if (!theirs.valid() || error != kErrorAlreadyExists) return 2;
    if (std::strcmp(static_cast<char*>(theirs.data()), "from parent") != 0) return 3;
    // The write goes to offset 100, away from the parent's string, to show that writes reach the
    // parent too.
    std::strcpy(static_cast<char*>(theirs.data()) + 100, "from child");
    return 0;
  });
  ASSERT_TRUE(child);
  EXPECT_EQ(child->Wait(), 0);
  EXPECT_STREQ(static_cast<char*>(mine.data()) + 100, "from child");
}

TEST(NamedObject, KilledHoldersAreReleasedByTheKernel) {
  TempMachineRoot root;
  auto holder = [](int out) -> int {
    SharedMemory m = Opened(SharedMemory::Create(u"Global\\crash", 8192));
    if (!m.valid()) return 2;
    std::memset(m.data(), 0xEE, 100);
    WriteLine(out, "ready");
    for (;;) ::pause();
  };
  // The only holder dies: the next opener starts afresh, zero-filled, with its own size.
  {
    auto child = ChildProcess::Fork(holder);
    ASSERT_TRUE(child->WaitForLine("ready"));
    child->Kill(SIGKILL);
    // The test expects a child killed by SIGKILL to be reported as 128 plus the signal number.
    EXPECT_EQ(child->Wait(), 128 + SIGKILL);
    uint32_t error = 0;
    // The only holder is dead, so this create starts afresh: success, one page for 100 bytes, and
    // a zero first byte.
    SharedMemory fresh = Opened(SharedMemory::Create(u"Global\\crash", 100), &error);
    EXPECT_EQ(error, kErrorSuccess);
    EXPECT_EQ(fresh.size(), static_cast<size_t>(::sysconf(_SC_PAGESIZE)));
    EXPECT_EQ(MappedBytes(fresh)[0], 0);
  }
  // A live holder keeps the object, its contents and its creator's size.
  {
    uint32_t error = 0;
    // The live holder creates the object with 3 * 4096 bytes; the child's create of 100 bytes
    // opens that object and does not resize it.
    SharedMemory live = Opened(SharedMemory::Create(u"Global\\crash2", 3 * 4096), &error);
    ASSERT_EQ(error, kErrorSuccess);
    auto child = ChildProcess::Fork([](int out) -> int {
      SharedMemory m = Opened(SharedMemory::Create(u"Global\\crash2", 100));
      std::memset(m.data(), 0xEE, 100);
      WriteLine(out, "ready");
      for (;;) ::pause();
    });
    ASSERT_TRUE(child->WaitForLine("ready"));
    child->Kill(SIGKILL);
    child->Wait();
    SharedMemory again = Opened(SharedMemory::Create(u"Global\\crash2", 100), &error);
    EXPECT_EQ(error, kErrorAlreadyExists);
    // The size and the child's 0xEE bytes survive, because this process still holds the object.
    EXPECT_EQ(again.size(), 3u * 4096);
    EXPECT_EQ(MappedBytes(again)[99], 0xEE);
  }
}

// Exists answers what an open would, without becoming a holder: a live object of that kind and
// name, held here or by another process; not one whose holders died, nor another kind's.
TEST(NamedObject, ExistsTellsWhetherSomeoneHoldsItAndHoldsNothing) {
  TempMachineRoot root;
  EXPECT_FALSE(NamedMutex::Exists(u"Global\\m")) << "never made";
  {
    NamedMutex own = Opened(NamedMutex::Create(u"Global\\m"));
    ASSERT_TRUE(own.valid());
    EXPECT_TRUE(NamedMutex::Exists(u"Global\\m")) << "held by this process";
    EXPECT_FALSE(NamedMutex::Exists(u"Local\\m")) << "another namespace";
    EXPECT_FALSE(NamedObject::Exists(ObjectKind::kSemaphore, u"Global\\m")) << "another kind";
  }
  EXPECT_FALSE(NamedMutex::Exists(u"Global\\m")) << "the asking held nothing, so the close removed it";
  // No files remain, so Exists made none of its own.
  EXPECT_TRUE(ShmFilesOfRoot().empty());

  auto holder = ChildProcess::Fork([](int out) -> int {
    NamedMutex theirs = Opened(NamedMutex::Create(u"Global\\held"));
    if (!theirs.valid()) return 2;
    WriteLine(out, "ready");
    for (;;) ::pause();
  });
  ASSERT_TRUE(holder->WaitForLine("ready"));
  EXPECT_TRUE(NamedMutex::Exists(u"Global\\held")) << "held by another process";
  holder->Kill(SIGKILL);
  holder->Wait();
  // The killed holder's file is still there, yet Exists reports false because no living process
  // holds it.
  EXPECT_EQ(ShmFilesOfRoot().size(), 1u) << "its file is left behind";
  EXPECT_FALSE(NamedMutex::Exists(u"Global\\held")) << "but nobody holds it";
}

TEST(NamedObject, NamespacesAndSessionsAreApart) {
  TempMachineRoot root;
  struct Case {
    const char16_t* first;
    int first_session;
    const char16_t* second;
    int second_session;
    bool same;
  };
  const Case cases[] = {
      {u"Global\\n", 1, u"Global\\n", 2, true},
      {u"Global\\n", 1, u"Local\\n", 1, false},
      {u"Local\\n", 1, u"n", 1, true},
      {u"Local\\n", 1, u"Local\\n", 2, false},
      {u"n", 1, u"n", 2, false},
      {u"Local\\n", 3, u"n", 3, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.first) + " s" + std::to_string(c.first_session) + " / " + Utf16ToUtf8(c.second) +
                 " s" + std::to_string(c.second_session));
    // Describing the machine again between the two creates puts the second create in the other
    // session.
    root.DescribeMachine({{"session_id", c.first_session}});
    SharedMemory a = Opened(SharedMemory::Create(c.first, 64));
    ASSERT_TRUE(a.valid());
    root.DescribeMachine({{"session_id", c.second_session}});
    uint32_t error = 0;
    SharedMemory b = Opened(SharedMemory::Create(c.second, 64), &error);
    ASSERT_TRUE(b.valid());
    EXPECT_EQ(error, c.same ? kErrorAlreadyExists : kErrorSuccess);
  }
}

TEST(NamedObject, NamesNeverBecomePaths) {
  TempMachineRoot root;
  const std::u16string long_a(1000, u'x');
  const std::u16string long_b = std::u16string(999, u'x') + u"y";
  // The names contain path separators, dot segments, a drive-like path and non-ASCII characters;
  // two more have 1000 characters and differ only in the last one.
  const std::u16string names[] = {u"Global\\../../escape", u"Global\\a/b", u"Global\\..", u"Global\\C:\\Windows",
                                   u"Global\\名前", long_a, long_b};
  std::vector<SharedMemory> held;
  for (const auto& name : names) {
    uint32_t error = 0;
    held.push_back(Opened(SharedMemory::Create(name, 64), &error));
    ASSERT_TRUE(held.back().valid()) << Utf16ToUtf8(name);
    // Every create must report kErrorSuccess, so no name lands on the file of another name.
    EXPECT_EQ(error, kErrorSuccess) << "each name is its own object: " << Utf16ToUtf8(name);
  }
  // No file named "escape" may exist under the root or beside it.
  for (const auto& e : fs::recursive_directory_iterator(root.dir())) EXPECT_NE(e.path().filename(), "escape");
  EXPECT_FALSE(fs::exists(root.dir().parent_path() / "escape"));
  EXPECT_EQ(ShmFilesOfRoot().size(), std::size(names));
  std::vector<std::string> listed;
  for (const auto& info : ListNamedObjects()) listed.push_back(info.name);
  EXPECT_NE(std::find(listed.begin(), listed.end(), "Global\\../../escape"), listed.end());
  EXPECT_NE(std::find(listed.begin(), listed.end(), "Local\\" + std::string(999, 'x') + "y"), listed.end());
}

// Each TempMachineRoot has its own /dev/shm prefix, so the same name under the second root makes a
// new object while the first root still holds its own.
TEST(NamedObject, TwoMachineRootsNeverMeet) {
  TempMachineRoot first;
  SharedMemory a = Opened(SharedMemory::Create(u"Global\\same", 64));
  std::string first_prefix = SharedMemoryPrefix();
  ASSERT_TRUE(a.valid());
  TempMachineRoot second;
  EXPECT_NE(SharedMemoryPrefix(), first_prefix);
  uint32_t error = 0;
  SharedMemory b = Opened(SharedMemory::Create(u"Global\\same", 64), &error);
  EXPECT_EQ(error, kErrorSuccess);
}

TEST(NamedObject, OnlyAnElevatedProcessCreatesGlobalMappings) {
  TempMachineRoot root;
  // Without elevation, a Global mapping is refused with kErrorAccessDenied and leaves no file;
  // Local mappings and Global mutexes and semaphores are still allowed.
  root.DescribeMachine({{"elevated", false}});
  uint32_t error = 0;
  EXPECT_FALSE(Opened(SharedMemory::Create(u"Global\\map", 64), &error).valid());
  EXPECT_EQ(error, kErrorAccessDenied);
  EXPECT_TRUE(ShmFilesOfRoot().empty()) << "a refused create leaves nothing";
  EXPECT_TRUE(Opened(SharedMemory::Create(u"Local\\map", 64), &error).valid());
  EXPECT_TRUE(Opened(NamedMutex::Create(u"Global\\mutex"), &error).valid());
  EXPECT_TRUE(Opened(NamedSemaphore::Create(u"Global\\sem", 0, 1), &error).valid());

  root.DescribeMachine({{"elevated", true}});
  SharedMemory made = Opened(SharedMemory::Create(u"Global\\map", 64), &error);
  ASSERT_TRUE(made.valid());
  // Once an elevated process has made the Global mapping, a process without elevation can both
  // create-open it and open it.
  root.DescribeMachine({{"elevated", false}});
  EXPECT_TRUE(Opened(SharedMemory::Create(u"Global\\map", 64), &error).valid());
  EXPECT_EQ(error, kErrorAlreadyExists);
  EXPECT_TRUE(Opened(SharedMemory::Open(u"Global\\map"), &error).valid());
}

// A machine's objects are its account's alone, the account every process that works there runs
// as: made mode 0600 with a key only that account reads. Another account's process is refused, and
// an objects folder that another account owns is never used.
TEST(NamedObject, BelongToTheMachinesAccountAlone) {
  TempMachineRoot root;
  SharedMemory m = Opened(SharedMemory::Create(u"Global\\owned", 64));
  ASSERT_TRUE(m.valid());
  // The mapping's file, the key and the objects folder must each belong to this user, with mode
  // 0600 for files and 0700 for the folder.
  const std::vector<fs::path> files = {*ShmFilesOfRoot().begin(), root.dir() / "objects" / "key",
                                       root.dir() / "objects"};
  for (const auto& file : files) {
    struct stat st;
    ASSERT_EQ(::stat(file.c_str(), &st), 0) << file;
    EXPECT_EQ(st.st_uid, ::geteuid()) << file;
    EXPECT_EQ(st.st_mode & 0777, fs::is_directory(file) ? 0700u : 0600u) << file;
  }
  // The rest of the test needs root, so that children can drop to another account.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to play another account";
  // A uid used here only as an account other than the test's.
  constexpr uid_t kStranger = 65534;
  auto stranger = ChildProcess::Fork([](int) {
    // Exit code 9 means the drop failed; otherwise the exit code is the open's error, and 5 is
    // expected.
    if (!testing_support::DropToAccount(kStranger)) return 9;
    uint32_t error = 0;
    SharedMemory theirs = Opened(SharedMemory::Open(u"Global\\owned"), &error);
    return theirs.valid() ? 0 : static_cast<int>(error);
  });
  EXPECT_EQ(stranger->Wait(), 5) << "another account is refused";

  // A second root whose objects folder is owned by the other account before any object is made
  // there. A create must be refused, and no key may be written into that folder.
  TempMachineRoot theirs;
  fs::create_directory(theirs.dir() / "objects");
  ASSERT_EQ(::chown((theirs.dir() / "objects").c_str(), kStranger, kStranger), 0);
  auto in_their_folder = ChildProcess::Fork([](int) {
    uint32_t error = 0;
    SharedMemory made = Opened(SharedMemory::Create(u"Global\\owned", 64), &error);
    return made.valid() ? 0 : static_cast<int>(error);
  });
  EXPECT_EQ(in_their_folder->Wait(), 5) << "another account's objects folder was used";
  EXPECT_FALSE(fs::exists(theirs.dir() / "objects" / "key"));
}

// A process that keeps root's rights in another account's machine (a test program that names it)
// uses none of the machine's named objects: whatever it asks is refused (5) with a line naming the
// objects folder, and neither the folder, a key nor a file in /dev/shm is made for the machine.
TEST(NamedObject, WithRootsRightsNoneAreUsedInAnotherAccountsMachine) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root's rights in another account's machine";
  TempMachineRoot root;
  const fs::path objects = root.dir() / "objects";
  // The folder is removed so the checks below can show that no call makes it again.
  fs::remove_all(objects);  // the account has used no objects yet
  // The root is handed to the other account, while this process keeps root's rights.
  ASSERT_TRUE(testing_support::HandOver(root.dir(), 65534));
  const struct {
    const char* what;
    std::function<uint32_t()> ask;  // the error
  } asks[] = {
      {"create a mutex", [] { return NamedMutex::Create(u"Global\\theirs").error(); }},
      {"create a semaphore", [] { return NamedSemaphore::Create(u"theirs", 0, 1).error(); }},
      {"create a mapping", [] { return SharedMemory::Create(u"Local\\theirs", 64).error(); }},
      {"open a mapping", [] { return SharedMemory::Open(u"Local\\theirs").error(); }},
  };
  for (const auto& ask : asks) {
    SCOPED_TRACE(ask.what);
    // Standard error is captured to check that the refusal names the objects folder.
    testing::internal::CaptureStderr();
    EXPECT_EQ(ask.ask(), kErrorAccessDenied);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find(objects.string()), std::string::npos) << "said on standard error: " << said;
    // symlink_status is used so that even a dangling link at that path counts as made.
    EXPECT_FALSE(fs::exists(fs::symlink_status(objects)));
    // No file in /dev/shm may name this root.
    EXPECT_EQ(testing_support::ShmFilesNamingRoot(root.dir()), std::set<std::string>());
  }
}

// Each iteration's three handles close at the end of the loop body. After 1000 create-and-close
// cycles of all three kinds, no file may be left.
TEST(NamedObject, AThousandCyclesLeaveNothingBehind) {
  TempMachineRoot root;
  for (int i = 0; i < 1000; ++i) {
    SharedMemory m = Opened(SharedMemory::Create(u"Global\\cycle", 24832));
    NamedMutex x = Opened(NamedMutex::Create(u"Local\\cycle"));
    NamedSemaphore s = Opened(NamedSemaphore::Create(u"cycle", 0, 10));
    ASSERT_TRUE(m.valid() && x.valid() && s.valid()) << i;
  }
  EXPECT_TRUE(ShmFilesOfRoot().empty());
}

TEST(NamedObject, TheLastHolderRemovesItsObjectAfterTheRootIsGone) {
  auto root = std::make_unique<TempMachineRoot>();
  SharedMemory m = Opened(SharedMemory::Create(u"Global\\outlives", 64));
  ASSERT_TRUE(m.valid());
  const std::string prefix = SharedMemoryPrefix();
  // The root goes first and the last handle closes after it. That close must still remove the
  // file, so no /dev/shm entry with the root's prefix remains.
  root.reset();
  m.Close();
  for (const auto& e : fs::directory_iterator("/dev/shm")) EXPECT_FALSE(e.path().filename().string().starts_with(prefix));
}

// Holder counts come from /proc/locks, which other processes' locking can blur for a moment: a
// count is asked for again until it shows (or a few seconds pass).
std::map<std::string, int> HoldersWhen(const std::map<std::string, int>& expected) {
  std::map<std::string, int> by_name;
  // Up to 200 attempts, 10 ms apart, which is about two seconds in all. The last listing is
  // returned even if it never matched, so the caller's EXPECT shows what was seen.
  for (int attempt = 0; attempt < 200; ++attempt) {
    by_name.clear();
    for (const auto& info : ListNamedObjects()) by_name[info.name] = info.holders;
    if (by_name == expected) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return by_name;
}

TEST(NamedObject, DeadObjectsAreSweptAndListedWithoutHolders) {
  TempMachineRoot root;
  auto child = ChildProcess::Fork([](int out) -> int {
    SharedMemory m = Opened(SharedMemory::Create(u"Global\\left", 64));
    WriteLine(out, "ready");
    for (;;) ::pause();
  });
  ASSERT_TRUE(child->WaitForLine("ready"));
  SharedMemory live = Opened(SharedMemory::Create(u"Global\\kept", 64));
  using Holders = std::map<std::string, int>;
  EXPECT_EQ(HoldersWhen({{"Global\\left", 1}, {"Global\\kept", 1}}), (Holders{{"Global\\left", 1}, {"Global\\kept", 1}}));
  child->Kill();
  child->Wait();
  // After the kill, the child's object stays listed with zero holders until it is swept.
  EXPECT_EQ(HoldersWhen({{"Global\\left", 0}, {"Global\\kept", 1}}), (Holders{{"Global\\left", 0}, {"Global\\kept", 1}}));
  // Exactly one dead object is removed; the live object and its file remain.
  EXPECT_EQ(RemoveDeadObjects(), 1);
  EXPECT_EQ(HoldersWhen({{"Global\\kept", 1}}), (Holders{{"Global\\kept", 1}}));
  EXPECT_EQ(ShmFilesOfRoot().size(), 1u);
}

// Holders come and go in four processes at once. Each copy of the object gets a generation of its own
// when it is made, and each process shows the generation it holds for as long as it holds it: another
// generation shown at the same time means that a fresh copy was made while an old one was held. (A
// maker cannot judge that in its initializer: its copy is named only afterwards, and may lose to
// another maker's, while the holders it saw may all let go before then.)
TEST(NamedObject, LastCloserAndFirstOpenerNeverOverlap) {
  TempMachineRoot root;
  constexpr int kProcesses = 4;
  // Cell 0: the last generation given out; cell 1 + p: the generation process p holds, 0 for none.
  SharedMemory board = Opened(SharedMemory::Create(u"Global\\generations", 64));
  ASSERT_TRUE(board.valid());
  std::vector<std::unique_ptr<ChildProcess>> children;
  for (int p = 0; p < kProcesses; ++p) {
    children.push_back(ChildProcess::Fork([p](int out) {
      // Each child opens the board by name, so all of them share the parent's cells.
      SharedMemory board = Opened(SharedMemory::Open(u"Global\\generations"));
      auto cell = [&](int i) { return std::atomic_ref<uint32_t>(static_cast<uint32_t*>(board.data())[i]); };
      for (int i = 0; i < 200; ++i) {
        NamedObject churn = Opened(NamedObject::Open(
            ObjectKind::kFileMapping, u"Global\\churn", OpenDisposition::kCreateOrOpen, 64,
            [&](void* data, size_t) {
              *static_cast<uint32_t*>(data) = cell(0).fetch_add(1) + 1;
              return true;
            }), nullptr);
        // Exit 2 means the open failed; exit 3 means two generations were seen held at the same
        // time.
        if (!churn.valid()) return 2;
        const uint32_t held = std::atomic_ref<uint32_t>(*static_cast<uint32_t*>(churn.data())).load();
        // The generation is published before looking, so any process holding another copy at the
        // same time can see it too.
        cell(1 + p).store(held);
        // Looking more than once widens the time in which an overlap shows.
        for (int look = 0; look < 3; ++look) {
          for (int q = 0; q < kProcesses; ++q) {
            const uint32_t other = cell(1 + q).load();
            if (other != 0 && other != held) {
              WriteLine(out, "generation " + std::to_string(other) + " held with " + std::to_string(held));
              return 3;
            }
          }
          ::sched_yield();
        }
        // The cell is cleared before the handle closes at the end of the iteration, so this
        // generation is gone from the board before this process stops holding its copy.
        cell(1 + p).store(0);
      }
      return 0;
    }));
  }
  for (auto& child : children) {
    std::string overlap;
    child->ReadToEnd(&overlap, nullptr, 60000);
    // Whatever a child wrote is shown if its exit code is not 0.
    EXPECT_EQ(child->Wait(60000), 0) << overlap;
  }
  // Every child has closed its handles, so the churn object must be gone.
  EXPECT_FALSE(Opened(SharedMemory::Open(u"Global\\churn")).valid());
}

TEST(NamedMutex, AKilledOwnerLeavesItAbandoned) {
  TempMachineRoot root;
  // A separate program takes the mutex and prints "held" once it owns it.
  auto holder = ChildProcess::Spawn({testing_support::BinPath("tessaro-machine").string(), "object", "hold",
                                     "Global\\owned-by-child"});
  ASSERT_TRUE(holder);
  ASSERT_TRUE(holder->WaitForLine("held"));
  uint32_t error = 0;
  NamedMutex mutex = Opened(NamedMutex::Open(u"Global\\owned-by-child"), &error);
  ASSERT_TRUE(mutex.valid());
  // While the owner lives, waits time out, both at once and after 30 ms.
  EXPECT_EQ(WaitAnswer(mutex.Wait(0)), kWaitTimedOut);
  EXPECT_EQ(WaitAnswer(mutex.Wait(30)), kWaitTimedOut);
  holder->Kill(SIGKILL);
  holder->Wait();
  // After the owner is killed, the next wait reports kWaitAbandoned and gives ownership to this
  // thread, which must then release it.
  EXPECT_EQ(WaitAnswer(mutex.Wait(5000)), kWaitAbandoned);
  EXPECT_EQ(mutex.Release(), kErrorSuccess);
  EXPECT_EQ(WaitAnswer(mutex.Wait(0)), kWaitObject0) << "consistent again after the hand-over";
  EXPECT_EQ(mutex.Release(), kErrorSuccess);
}

TEST(NamedMutex, OwnedByOneThreadAndReentrant) {
  TempMachineRoot root;
  NamedMutex mutex = Opened(NamedMutex::Create(u"Local\\re"));
  NamedMutex other = Opened(NamedMutex::Create(u"Local\\re"));
  // Releasing a mutex this thread does not own fails with kErrorNotOwner.
  EXPECT_EQ(mutex.Release(), kErrorNotOwner);
  EXPECT_EQ(WaitAnswer(mutex.Wait(kInfinite)), kWaitObject0);
  // Ownership belongs to the thread, not to the handle: the same thread succeeds through the
  // second handle, which takes the mutex a second time.
  EXPECT_EQ(WaitAnswer(other.Wait(0)), kWaitObject0) << "the same thread through another handle";
  uint32_t from_thread_wait = 0, from_thread_release = 0;
  std::thread([&] {
    from_thread_wait = WaitAnswer(other.Wait(20));
    from_thread_release = other.Release();
  }).join();
  // Another thread can neither take the mutex nor release it.
  EXPECT_EQ(from_thread_wait, kWaitTimedOut);
  EXPECT_EQ(from_thread_release, kErrorNotOwner);
  EXPECT_EQ(mutex.Release(), kErrorSuccess);
  EXPECT_EQ(mutex.Release(), kErrorSuccess);
  // Two acquisitions need two releases; a third release finds the mutex no longer owned.
  EXPECT_EQ(mutex.Release(), kErrorNotOwner);
}

// Handles of one process share one object: one mapping, and ownership that outlives the close of
// any handle but the last.
TEST(NamedMutex, ClosingOneOfTheProcesssHandlesKeepsTheOwnership) {
  TempMachineRoot root;
  NamedMutex owned = Opened(NamedMutex::CreateOwned(u"Local\\mark"));
  ASSERT_TRUE(owned.valid());
  {
    uint32_t error = 0;
    NamedMutex look = Opened(NamedMutex::Open(u"Local\\mark"), &error);  // "does the mark exist?"
    EXPECT_EQ(error, kErrorAlreadyExists);
  }
  // Starts as kWaitFailed, so a thread that never sets it cannot pass the check.
  uint32_t from_thread = kWaitFailed;
  std::thread([&] { from_thread = WaitAnswer(owned.Wait(0)); }).join();
  EXPECT_EQ(from_thread, kWaitTimedOut) << "still owned by the thread that made it";
  SharedMemory a = Opened(SharedMemory::Create(u"Local\\one", 64));
  SharedMemory b = Opened(SharedMemory::Open(u"Local\\one"));
  // Both handles in this process share one mapping address.
  EXPECT_EQ(a.data(), b.data()) << "one mapping per process";
  a.Close();
  // Closing a leaves b's memory mapped and readable.
  EXPECT_EQ(MappedBytes(b)[0], 0) << "the other handle's memory stays";
}

TEST(NamedMutex, CreateOwnedOwnsOnlyWhatItCreates) {
  TempMachineRoot root;
  // Starts as 99, so a result that is never written shows up in the check.
  uint32_t error = 99;
  NamedMutex made = Opened(NamedMutex::CreateOwned(u"Local\\owned"), &error);
  ASSERT_TRUE(made.valid());
  EXPECT_EQ(error, kErrorSuccess);
  NamedMutex opened = Opened(NamedMutex::CreateOwned(u"Local\\owned"), &error);
  EXPECT_EQ(error, kErrorAlreadyExists);
  uint32_t from_thread = kWaitFailed, opened_by_thread = kWaitFailed;
  std::thread([&] {
    from_thread = WaitAnswer(made.Wait(0));
    NamedMutex free_one = Opened(NamedMutex::Create(u"Local\\free"));
    // free_one already exists, so CreateOwned only opens it, and a further thread can then take
    // it.
    NamedMutex again = Opened(NamedMutex::CreateOwned(u"Local\\free"), &error);
    std::thread([&] { opened_by_thread = WaitAnswer(again.Wait(0)); again.Release(); }).join();
  }).join();
  EXPECT_EQ(from_thread, kWaitTimedOut) << "the creating thread owns it";
  EXPECT_EQ(opened_by_thread, kWaitObject0) << "opening a live one takes no ownership";
  EXPECT_EQ(made.Release(), kErrorSuccess);
  // After made's single release the mutex is free, which shows that the second CreateOwned added
  // no ownership.
  EXPECT_EQ(opened.Release(), kErrorNotOwner);
}

TEST(NamedMutex, ClosingAnOwnedMutexLeavesLaterLocksWorking) {
  // Run in a child: the fault this guards against kills the process on its next robust lock. The
  // next mutex is opened before the close, so that it cannot take over the freed address.
  TempMachineRoot root;
  // Takes the mutex and releases it once, returning false if either step fails.
  auto lock_once = [](NamedMutex& m) {
    return WaitAnswer(m.Wait(kInfinite)) == kWaitObject0 && m.Release() == kErrorSuccess;
  };
  // Each failure returns its own exit code, from 1 to 11, so the parent's single check shows which
  // step failed.
  auto child = ChildProcess::Fork([&](int) {
    NamedMutex next = Opened(NamedMutex::Create(u"Local\\next"));
    {
      NamedMutex owned = Opened(NamedMutex::Create(u"Local\\closed-owned"));
      // Owned twice.
      if (WaitAnswer(owned.Wait(kInfinite)) != kWaitObject0 || WaitAnswer(owned.Wait(0)) != kWaitObject0) return 1;
      // The handle is closed while it owns the mutex twice, and a later lock on another mutex must
      // still work.
      owned.Close();
      if (!lock_once(next)) return 2;
      // Given up in full: a new handle of the name finds it free.
      NamedMutex again = Opened(NamedMutex::Create(u"Local\\closed-owned"));
      if (WaitAnswer(again.Wait(0)) != kWaitObject0 || again.Release() != kErrorSuccess) return 3;
    }
    {
      // Owned while one of its handles goes out of scope, another handle of the process keeping
      // the object: the ownership stays, as does the memory it lives in.
      NamedMutex keeper = Opened(NamedMutex::Create(u"Local\\scoped"));
      {
        NamedMutex scoped = Opened(NamedMutex::Create(u"Local\\scoped"));
        // scoped takes ownership and then goes out of scope while keeper still holds the object.
        if (WaitAnswer(scoped.Wait(0)) != kWaitObject0) return 4;
      }
      if (!lock_once(next)) return 5;
      uint32_t from_thread = kWaitFailed;
      auto try_from_thread = [&] {
        std::thread([&] {
          from_thread = WaitAnswer(keeper.Wait(0));
          if (from_thread == kWaitObject0) keeper.Release();
        }).join();
      };
      try_from_thread();
      // Another thread still cannot take the mutex, so the ownership outlived the scoped handle.
      if (from_thread != kWaitTimedOut) return 6;
      if (keeper.Release() != kErrorSuccess) return 10;
      try_from_thread();
      // After one release, the other thread can take the mutex, and it releases it again.
      if (from_thread != kWaitObject0) return 11;
    }
    {
      // Owned by another live thread of the process while this one closes it: that thread's later
      // robust locks and its exit still work.
      NamedMutex shared = Opened(NamedMutex::Create(u"Local\\other-thread"));
      std::promise<void> locked, closed;
      int code = 0;
      // The promises put the steps in order: the owner locks, the main thread closes, and only
      // then does the owner lock next.
      std::thread owner([&] {
        if (WaitAnswer(shared.Wait(0)) != kWaitObject0) code = 7;
        locked.set_value();
        closed.get_future().wait();
        if (!lock_once(next)) code = 8;
      });
      locked.get_future().wait();
      shared.Close();
      closed.set_value();
      owner.join();
      if (code != 0) return code;
      if (!lock_once(next)) return 9;
    }
    return 0;
  });
  ASSERT_TRUE(child);
  EXPECT_EQ(child->Wait(), 0);
}

TEST(NamedSemaphore, CountsAndMaximum) {
  TempMachineRoot root;
  uint32_t error = 0;
  // An initial count above the maximum is refused.
  EXPECT_FALSE(Opened(NamedSemaphore::Create(u"s", 3, 2), &error).valid());
  EXPECT_EQ(error, kErrorInvalidParameter);
  NamedSemaphore s = Opened(NamedSemaphore::Create(u"s", 1, 3), &error);
  ASSERT_TRUE(s.valid());
  // Opening the existing semaphore ignores the new counts; the creator's count of 1 and maximum of
  // 3 hold.
  NamedSemaphore same = Opened(NamedSemaphore::Create(u"s", 0, 100), &error);
  EXPECT_EQ(error, kErrorAlreadyExists);
  int32_t previous = -1;
  // Release reports the count before it was raised: 1, which becomes 3.
  EXPECT_EQ(same.Release(2, &previous), kErrorSuccess);
  EXPECT_EQ(previous, 1);
  EXPECT_EQ(s.Release(1), kErrorTooManyPosts) << "the creator's maximum of 3 holds";
  // A release of zero is an invalid parameter.
  EXPECT_EQ(s.Release(0), kErrorInvalidParameter);
  // Three waits take the count from 3 to zero, and the next waits time out.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(s.Wait(0), kWaitObject0);
  EXPECT_EQ(s.Wait(0), kWaitTimedOut);
  EXPECT_EQ(s.Wait(20), kWaitTimedOut);
}

TEST(NamedSemaphore, AReleaseWakesAWaiterInAnotherProcess) {
  TempMachineRoot root;
  NamedSemaphore s = Opened(NamedSemaphore::Create(u"Global\\wake", 0, 0x7FFFFFFF));
  auto child = ChildProcess::Fork([](int out) {
    NamedSemaphore theirs = Opened(NamedSemaphore::Open(u"Global\\wake"));
    WriteLine(out, "waiting");
    // The child's exit code is the result of its wait, which the parent compares with
    // kWaitObject0.
    return static_cast<int>(theirs.Wait(10000));
  });
  ASSERT_TRUE(child->WaitForLine("waiting"));
  EXPECT_EQ(s.Release(1), kErrorSuccess);
  EXPECT_EQ(child->Wait(), static_cast<int>(kWaitObject0));
}

TEST(ObjectTool, ListsObjectsWithTheirHolders) {
  TempMachineRoot root;
  auto holder = ChildProcess::Spawn(
      {testing_support::BinPath("tessaro-machine").string(), "object", "hold", "Global\\tool"});
  ASSERT_TRUE(holder->WaitForLine("held"));
  NamedMutex mine = Opened(NamedMutex::Open(u"Global\\tool"));
  ASSERT_TRUE(mine.valid());
  std::string line;
  // The listing is asked for again, up to 50 times, until it shows the mutex with two holders: the
  // spawned program and this handle.
  for (int attempt = 0; attempt < 50 && line != "mutex     2       Global\\tool"; ++attempt) {  // see HoldersWhen
    auto list = ChildProcess::Spawn({testing_support::BinPath("tessaro-machine").string(), "object", "list"});
    ASSERT_TRUE(list->ReadLine(&line));
    EXPECT_EQ(list->Wait(), 0);
  }
  EXPECT_EQ(line, "mutex     2       Global\\tool");
  holder->Kill();
  holder->Wait();
  mine.Close();
  // Once the holder is killed and this handle closes, no file may remain.
  EXPECT_TRUE(ShmFilesOfRoot().empty()) << "the last holder removed it";
}
