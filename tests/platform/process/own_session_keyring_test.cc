// How a kernel without key support is told from whatever answers a key call as one would (a seccomp
// filter, its supervisor, a tracer): by what the kernel's own /proc shows, which no filter on calls
// can change, and only where that /proc shows the system's entries.
#include "platform/process/own_session_keyring.h"

#include <fcntl.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include "platform/core/unique_fd.h"
#include "tests/support/child_process.h"
#include "tests/support/removed_at_end.h"

namespace own_session_keyring_test {
namespace {

namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;  // path in the /proc: content

std::string MadeFolder() {
  std::string pattern = (fs::temp_directory_path() / "tessaro-proc-XXXXXX").string();
  return ::mkdtemp(pattern.data()) ? pattern : std::string();
}

constexpr char kFree[] = "Name:\tsetup\nTracerPid:\t0\nSeccomp:\t0\nSeccomp_filters:\t0\n";

// What a full /proc of a kernel without key support shows, of the entries looked at, to a thread
// that no filter and no tracer stands in front of.
const Files kWithoutKeys = {{"version", "Linux version 6.1.0"},
                            {"meminfo", "MemTotal: 1024 kB\n"},
                            {"sys/kernel/osrelease", "6.1.0\n"},
                            {"self/status", kFree},
                            {"thread-self/status", kFree}};

// `files` as a /proc folder below `top`.
fs::path Lay(const fs::path& top, const Files& files) {
  const fs::path proc = top / "proc";
  fs::create_directories(proc);
  for (const auto& [path, content] : files) {
    fs::create_directories((proc / path).parent_path());
    std::ofstream(proc / path) << content;
  }
  return proc;
}

bool Shows(const fs::path& proc) {
  const platform::UniqueFd opened(::open(proc.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  return opened.valid() && platform::ShowsAKernelWithoutKeys(opened.get());
}

TEST(KernelWithoutKeys, OnlyAProcThatShowsTheSystemAndNoKeyNorAnythingBetweenTellsIt) {
  const struct {
    const char* what;
    // Changes to kWithoutKeys: a path with its new content, or nothing to take it away.
    std::map<std::string, std::optional<std::string>> changes;
    bool without_keys;
  } cases[] = {
      {"a kernel without keys, nothing between", {}, true},
      {"keys shown", {{"keys", ""}}, false},
      {"key-users shown", {{"key-users", ""}}, false},
      {"the keys' settings shown", {{"sys/kernel/keys/maxkeys", "200"}}, false},
      {"only processes, as subset=pid shows them",
       {{"version", {}}, {"meminfo", {}}, {"sys/kernel/osrelease", {}}, {"1/status", kFree}},
       false},
      {"a folder that holds only self",
       {{"version", {}}, {"meminfo", {}}, {"sys/kernel/osrelease", {}}, {"thread-self/status", {}}},
       false},
      {"no version shown", {{"version", {}}}, false},
      {"no sys/kernel shown", {{"sys/kernel/osrelease", {}}}, false},
      {"a seccomp filter on the thread",
       {{"thread-self/status", "Name:\tsetup\nTracerPid:\t0\nSeccomp_filters:\t0\nSeccomp:\t2\n"}},
       false},
      {"strict seccomp", {{"thread-self/status", "TracerPid:\t0\nSeccomp:\t1\n"}}, false},
      {"no seccomp reported", {{"thread-self/status", "TracerPid:\t0\nSeccomp_filters:\t0\n"}}, false},
      {"a tracer", {{"thread-self/status", "TracerPid:\t4242\nSeccomp:\t0\n"}}, false},
      {"a filter on the thread, none on the process",
       {{"self/status", kFree}, {"thread-self/status", "TracerPid:\t0\nSeccomp:\t2\n"}},
       false},
      {"the thread's status not there", {{"thread-self/status", {}}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const testing_support::RemovedAtEnd top(MadeFolder());
    ASSERT_FALSE(top.path().empty());
    Files files = kWithoutKeys;
    for (const auto& [path, content] : c.changes) {
      if (content) {
        files[path] = *content;
      } else {
        files.erase(path);
      }
    }
    EXPECT_EQ(Shows(Lay(top.path(), files)), c.without_keys);
  }
}

// A folder of files, however well it shows a kernel without keys, is not the kernel's word, and
// neither is a /proc mounted with subset=pid, as a service with a private /proc gets.
TEST(KernelWithoutKeys, OnlyTheKernelsOwnFullProcTellsIt) {
  const testing_support::RemovedAtEnd top(MadeFolder());
  ASSERT_FALSE(top.path().empty());
  const fs::path files = Lay(top.path(), kWithoutKeys);
  EXPECT_TRUE(Shows(files));
  EXPECT_FALSE(platform::KernelWithoutKeys(files)) << "a folder of files";
  EXPECT_FALSE(platform::KernelWithoutKeys(top.path() / "nothing")) << "no /proc to tell";

  if (::geteuid() != 0) GTEST_SKIP() << "mounting a /proc of processes alone needs root's rights";
  const fs::path processes = top.path() / "processes";
  fs::create_directory(processes);
  auto looked = testing_support::ChildProcess::Fork([&processes](int) {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("proc", processes.c_str(), "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, "subset=pid") != 0) {
      return 2;
    }
    return platform::KernelWithoutKeys(processes) ? 1 : 0;
  });
  const int looked_code = looked->Wait(30000);
  if (looked_code == 2) GTEST_SKIP() << "no /proc of processes alone can be mounted here";
  EXPECT_EQ(looked_code, 0) << "a /proc mounted with subset=pid";
}

}  // namespace
}  // namespace own_session_keyring_test
