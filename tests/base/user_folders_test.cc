/*
 * Tests the per-process cache of user folder paths: a resolved path is kept even after the machine
 * changes, an empty result is not stored, and concurrent first lookups all get the same value. The
 * fixture clears the cache before and after each test so no test sees a path cached by another.
 */
#include "base/user_folders.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>
#include <nlohmann/json.hpp>

#include "platform/files/known_folders.h"
#include "tests/support/temp_machine_root.h"

namespace base {

namespace {

class UserFolders : public ::testing::Test {
 protected:
  UserFolders() { ClearUserFolderCacheForTesting(); }
  ~UserFolders() override { ClearUserFolderCacheForTesting(); }
  testing_support::TempMachineRoot root_;
};

}  // namespace

TEST_F(UserFolders, FoundPathsAreKeptForTheProcess) {
  root_.DescribeMachine({{"user", "bob"}});
  EXPECT_EQ(QueryUserFolderPath(platform::kCsidlAppData), platform::WString(u"C:\\Users\\bob\\AppData\\Roaming"));
  EXPECT_EQ(GetUserFolderPathCached(platform::kCsidlAppData), u"C:\\Users\\bob\\AppData\\Roaming");
  root_.DescribeMachine({{"known_folders", {{"26", "D:\\Elsewhere"}}}});
  EXPECT_EQ(QueryUserFolderPath(platform::kCsidlAppData), platform::WString(u"D:\\Elsewhere"));
  // The direct query sees the changed folder, while the cached call still returns the path it
  // stored on its first call.
  EXPECT_EQ(GetUserFolderPathCached(platform::kCsidlAppData), u"C:\\Users\\bob\\AppData\\Roaming");
}

TEST_F(UserFolders, AnUnresolvedFolderIsAskedForAgain) {
  root_.DescribeMachine({{"known_folders", {{"38", false}}}});
  EXPECT_EQ(GetUserFolderPathCached(platform::kCsidlProgramFiles), u"");
  root_.DescribeMachine({{"known_folders", {{"38", "E:\\Apps"}}}});
  EXPECT_EQ(GetUserFolderPathCached(platform::kCsidlProgramFiles), u"E:\\Apps");
}

TEST_F(UserFolders, ConcurrentCallersAgree) {
  std::vector<platform::WString> seen(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i) {
    // All eight threads race on the first, uncached lookup; each writes only its own slot of seen,
    // so the vector needs no lock.
    threads.emplace_back([&seen, i] { seen[i] = GetUserFolderPathCached(platform::kCsidlProgramFiles); });
  }
  for (auto& t : threads) t.join();
  for (const auto& path : seen) EXPECT_EQ(path, u"C:\\Program Files");
}

}  // namespace base
