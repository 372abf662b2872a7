// The shell's lock files in the machine root, which its user can write to: a link planted at a lock
// file is refused, never followed, so nothing is made or opened through it; the call that needed
// the lock fails as it does when another process holds it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "platform/core/win_error.h"
#include "platform/shell/clipboard.h"
#include "platform/shell/folder_picker.h"
#include "tests/support/temp_machine_root.h"

namespace {

namespace fs = std::filesystem;

TEST(ShellLockFiles, ALinkAtALockFileIsNeverFollowed) {
  struct Case {
    const char* lock;
    std::function<void()> use;
  } cases[] = {
      {"clipboard.lock",
       [] {
         const platform::Result<> opened = platform::OpenClipboard();
         EXPECT_FALSE(opened.ok());
         if (opened.ok()) static_cast<void>(platform::CloseClipboard());
       }},
      {"folder_picker.lock",
       [] {
         EXPECT_FALSE(platform::QueueFolderPickerAnswers({"D:\\Games"}).ok());
         EXPECT_EQ(platform::BrowseForFolder(0), std::nullopt);
         EXPECT_TRUE(platform::ReadFolderPickerRecord().answers.empty());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lock);
    testing_support::TempMachineRoot root;
    std::string outside = (fs::temp_directory_path() / "tessaro-outside-XXXXXX").string();
    ASSERT_NE(::mkdtemp(outside.data()), nullptr);
    const fs::path target = fs::path(outside) / "made-through-the-link";
    fs::create_symlink(target, root.dir() / c.lock);
    c.use();
    EXPECT_FALSE(fs::exists(fs::symlink_status(target)));
    EXPECT_TRUE(fs::is_symlink(root.dir() / c.lock));
    fs::remove_all(outside);
  }
}

}  // namespace
