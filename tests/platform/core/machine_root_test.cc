#include "platform/core/machine_root.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <thread>
#include <nlohmann/json.hpp>

#include "platform/core/fork_generation.h"
#include "platform/core/process_env.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_machine_root.h"

using namespace platform;
namespace fs = std::filesystem;
using testing_support::ChildProcess;
using testing_support::TempMachineRoot;

namespace {

// Rewrites the file in place (same inode) and gives it back the modification time it had, so that
// nothing of its identity tells the change.
void RewriteKeepingIdentity(const fs::path& file, const std::string& text) {
  struct stat before {};
  ASSERT_EQ(::stat(file.c_str(), &before), 0);
  ASSERT_EQ(static_cast<size_t>(before.st_size), text.size());
  std::ofstream(file, std::ios::binary | std::ios::in | std::ios::out) << text;
  const struct timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

void WriteRootFile(const fs::path& file, const std::string& text) { std::ofstream(file, std::ios::binary) << text; }

// The user name a forked child reads from the description; empty when the child gives none.
std::string UserNameInForkedChild() {
  auto child = ChildProcess::Fork([](int out) {
    testing_support::WriteLine(out, Utf16ToUtf8(UserName()));
    return 0;
  });
  std::string line;
  if (!child || !child->ReadLine(&line) || child->Wait() != 0) return {};
  return line;
}

}  // namespace

TEST(MachineRootFiles, ARewriteOfTheSameSizeIsSeenAtTheNextQuery) {
  TempMachineRoot root;
  const fs::path file = root.dir() / "machine.json";
  // Replaced whole (a new file renamed into place), then changed in place right after a query:
  // within the clock tick of the read, when the modification time cannot tell the change.
  root.DescribeMachine({{"user", "alice"}});
  EXPECT_EQ(UserName(), u"alice");
  root.DescribeMachine({{"user", "bobby"}});
  EXPECT_EQ(UserName(), u"bobby");
  for (const char* user : {"carla", "dimka", "erwin"}) {
    WriteRootFile(file, std::string(R"({"user": ")") + user + "\"}");
    EXPECT_EQ(UserName(), Utf8ToUtf16(user));
  }
  // settings.json follows the same way.
  for (const char* value : {"one", "two", "six"}) {
    WriteRootFile(root.dir() / "settings.json", std::string(R"({"k": ")") + value + "\"}");
    EXPECT_EQ(SettingString("k", ""), value);
  }
}

TEST(MachineRootFiles, TwoRootsUsedInTurnEachGiveTheirOwn) {
  TempMachineRoot first;
  first.DescribeMachine({{"user", "alice"}});
  first.SetSettings({{"k", 1}});
  const std::string first_dir = first.dir().string();
  TempMachineRoot second;  // the process's root while it lives
  second.DescribeMachine({{"user", "bobby"}});
  second.SetSettings({{"k", 2}});
  for (int round = 0; round < 3; ++round) {
    ::setenv(kMachineRootEnv, first_dir.c_str(), 1);
    EXPECT_EQ(UserName(), u"alice");
    EXPECT_EQ(SettingInt("k", 0), 1);
    ::setenv(kMachineRootEnv, second.dir().c_str(), 1);
    EXPECT_EQ(UserName(), u"bobby");
    EXPECT_EQ(SettingInt("k", 0), 2);
  }
}

TEST(MachineRootFiles, AForkedChildReadsTheFilesItself) {
  TempMachineRoot root;
  const fs::path file = root.dir() / "machine.json";
  WriteRootFile(file, R"({"user": "alice"})");
  // An old modification time: the parent's read is settled and trusted from then on.
  const struct timespec old[2] = {{1000000000, 0}, {1000000000, 123}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), old, 0), 0);
  EXPECT_EQ(UserName(), u"alice");
  RewriteKeepingIdentity(file, R"({"user": "bobby"})");
  EXPECT_EQ(UserName(), u"alice") << "the same identity is taken for the same content";

  EXPECT_EQ(UserNameInForkedChild(), "bobby");
}

// A hold keeps one description for one operation of one thread, and for nothing else: not past its
// end, not for another thread, another root or a forked child.
TEST(MachineDescriptionHold, ServesItsThreadUntilItEndsAndNothingElse) {
  TempMachineRoot root;
  root.DescribeMachine({{"user", "alice"}});
  const auto other_thread_sees = [] {
    WString seen;
    std::thread([&] { seen = UserName(); }).join();
    return seen;
  };
  {
    MachineDescriptionHold hold;
    root.DescribeMachine({{"user", "bobby"}});
    EXPECT_EQ(UserName(), u"alice");
    EXPECT_EQ(other_thread_sees(), u"bobby");
    {
      MachineDescriptionHold inner;  // keeps the outer one's description
      EXPECT_EQ(UserName(), u"alice");
    }
    EXPECT_EQ(UserName(), u"alice");

    EXPECT_EQ(UserNameInForkedChild(), "bobby");

    {
      TempMachineRoot second;  // the process's root while it lives
      second.DescribeMachine({{"user", "carla"}});
      EXPECT_EQ(UserName(), u"carla");
      MachineDescriptionHold in_second;
      second.DescribeMachine({{"user", "dimka"}});
      EXPECT_EQ(UserName(), u"carla");
    }
    EXPECT_EQ(UserName(), u"alice");
  }
  EXPECT_EQ(UserName(), u"bobby");
}

TEST(PerProcessValue, IsMadeOncePerProcessAndAgainInAForkedChild) {
  // Lives as long as the process, as the fork handlers need; a new one for each run of the test, so
  // a repeated run starts with nothing made.
  PerProcessValue<int>* const value = new PerProcessValue<int>();
  int made = 0;
  auto make = [&] { return ++made; };
  EXPECT_EQ(value->Get(make), 1);
  EXPECT_EQ(value->Get(make), 1);
  auto child = ChildProcess::Fork([&](int out) {
    testing_support::WriteLine(out, std::to_string(value->Get(make)) + " " + std::to_string(value->Get(make)));
    return 0;
  });
  ASSERT_TRUE(child);
  std::string line;
  ASSERT_TRUE(child->ReadLine(&line));
  EXPECT_EQ(line, "2 2");
  EXPECT_EQ(child->Wait(), 0);
  EXPECT_EQ(value->Get(make), 1);
}
