/*
 * Exercises the emulated global memory blocks and clipboard: lock counting and freeing, the record
 * of clipboard text kept in the machine root, fault switches named in the machine description, and
 * handing the text to a desktop clipboard tool. Clipboard calls need OpenClipboard first.
 * SetClipboardData takes and frees the block when it succeeds and leaves it with the caller when
 * it fails.
 */
#include "platform/shell/clipboard.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <nlohmann/json.hpp>

#include "platform/core/environment.h"
#include "platform/core/wide_text.h"
#include "platform/core/win_error.h"
#include "tests/support/temp_machine_root.h"

using namespace platform;

namespace {

// Allocates a block, copies the bytes in under a lock and unlocks it again, returning an unlocked
// block. Results are dereferenced unchecked, so it must not run while a GlobalAlloc or GlobalLock
// fault switch is set.
GlobalHandle BlockWith(const void* bytes, size_t size) {
  GlobalHandle block = *GlobalAlloc(size);
  std::memcpy(*GlobalLock(block), bytes, size);
  EXPECT_TRUE(GlobalUnlock(block).ok());
  return block;
}

}  // namespace

TEST(GlobalMemory, LockCountsAsWindowsReportsThem) {
  // Block counts are compared with the number live at the start, not with a fixed total.
  size_t live = LiveGlobalBlocks();
  const Result<GlobalHandle> allocated = GlobalAlloc(4);
  ASSERT_TRUE(allocated.ok()) << allocated.status();
  GlobalHandle block = *allocated;
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(LiveGlobalBlocks(), live + 1);
  const Result<void*> locked = GlobalLock(block);
  ASSERT_TRUE(locked.ok()) << locked.status();
  auto* bytes = static_cast<unsigned char*>(*locked);
  EXPECT_EQ(bytes[0] | bytes[1] | bytes[2] | bytes[3], 0);  // zero-filled
  // A second lock makes the count two; the first unlock returns true because one lock remains.
  ASSERT_TRUE(GlobalLock(block).ok());
  Result<bool> unlocked = GlobalUnlock(block);
  ASSERT_TRUE(unlocked.ok());
  EXPECT_TRUE(*unlocked);  // still locked once
  unlocked = GlobalUnlock(block);
  ASSERT_TRUE(unlocked.ok());  // the last lock went: no error
  EXPECT_FALSE(*unlocked);
  // Unlocking a block with no lock left is an error, kErrorNotLocked, unlike the final unlock just
  // before it.
  unlocked = GlobalUnlock(block);  // nothing to unlock
  EXPECT_FALSE(unlocked.ok());
  EXPECT_EQ(unlocked.error(), kErrorNotLocked);
  EXPECT_EQ(GlobalLock(nullptr).error(), kErrorInvalidHandle);
  EXPECT_EQ(GlobalUnlock(nullptr).error(), kErrorInvalidHandle);
  // GlobalFree gives back null once the block is freed, and the live count returns to where it
  // began.
  EXPECT_EQ(GlobalFree(block), nullptr);
  EXPECT_EQ(LiveGlobalBlocks(), live);
}

TEST(Clipboard, RecordsTextInTheMachineRoot) {
  testing_support::TempMachineRoot root;
  // Nothing is recorded before any text is set, and setting or emptying without an open clipboard
  // fails.
  EXPECT_FALSE(RecordedClipboardText().has_value());
  EXPECT_EQ(SetClipboardData(kClipboardText, nullptr).error(), kErrorClipboardNotOpen);
  EXPECT_EQ(EmptyClipboard().error(), kErrorClipboardNotOpen);

  ASSERT_TRUE(OpenClipboard().ok());
  ASSERT_TRUE(EmptyClipboard().ok());
  // The live count is taken after opening, so only the block made below is counted.
  size_t live = LiveGlobalBlocks();
  // The text is converted to code page 936 bytes and stored with its terminator as plain text; the
  // record holds it as UTF-8.
  std::string gbk = Utf16ToCodePage(936, u"诊断 id 42");
  GlobalHandle block = BlockWith(gbk.c_str(), gbk.size() + 1);
  ASSERT_TRUE(SetClipboardData(kClipboardText, block).ok());
  EXPECT_EQ(LiveGlobalBlocks(), live);  // the clipboard took and freed the block
  EXPECT_EQ(RecordedClipboardText(), "诊断 id 42");

  WString wide = u"second\u00e9";
  block = BlockWith(wide.c_str(), (wide.size() + 1) * 2);
  // Unicode text replaces the earlier record; the character after "second" is recorded as its two
  // UTF-8 bytes.
  ASSERT_TRUE(SetClipboardData(kClipboardUnicodeText, block).ok());
  EXPECT_EQ(RecordedClipboardText(), "second\xc3\xa9");
  ASSERT_TRUE(CloseClipboard().ok());
  // Closing a clipboard already closed fails with kErrorClipboardNotOpen.
  const Result<> closed_again = CloseClipboard();
  EXPECT_FALSE(closed_again.ok());
  EXPECT_EQ(closed_again.error(), kErrorClipboardNotOpen);
}

TEST(Clipboard, FaultSwitches) {
  testing_support::TempMachineRoot root;
  // clipboard_fail names one call as a string or several as a list; each named call then fails
  // with its own error.
  root.DescribeMachine({{"clipboard_fail", "OpenClipboard"}});
  const Result<> opened = OpenClipboard();
  EXPECT_FALSE(opened.ok());
  EXPECT_EQ(opened.error(), kErrorAccessDenied);

  root.DescribeMachine({{"clipboard_fail", {"GlobalAlloc", "SetClipboardData"}}});
  const Result<GlobalHandle> allocated = GlobalAlloc(8);
  EXPECT_FALSE(allocated.ok());
  EXPECT_EQ(allocated.error(), kErrorNotEnoughMemory);
  // OpenClipboard is not in the list, so it works.
  ASSERT_TRUE(OpenClipboard().ok());
  // The switch is narrowed to SetClipboardData alone so BlockWith can allocate and lock.
  root.DescribeMachine({{"clipboard_fail", "SetClipboardData"}});
  size_t live = LiveGlobalBlocks();
  GlobalHandle block = BlockWith("x", 2);
  EXPECT_EQ(SetClipboardData(kClipboardText, block).error(), kErrorAccessDenied);
  // The refused call did not take the block, so the caller frees it.
  EXPECT_EQ(LiveGlobalBlocks(), live + 1);  // still the caller's to free
  GlobalFree(block);
  ASSERT_TRUE(CloseClipboard().ok());
  // Nothing was recorded, since the only set was refused.
  EXPECT_FALSE(RecordedClipboardText().has_value());

  root.DescribeMachine({{"clipboard_fail", {"GlobalLock", "GlobalUnlock"}}});
  block = *GlobalAlloc(2);
  EXPECT_EQ(GlobalLock(block).error(), kErrorNotEnoughMemory);
  const Result<bool> unlocked = GlobalUnlock(block);
  EXPECT_FALSE(unlocked.ok());
  // Only a nonzero error is required of the failing unlock.
  EXPECT_NE(unlocked.error(), 0u);
  GlobalFree(block);
}

TEST(Clipboard, OnADesktopTheXClipboardsToolTakesTheText) {
  namespace fs = std::filesystem;
  testing_support::TempMachineRoot root;
  const fs::path tools = root.dir() / "desktop-tools";
  fs::create_directories(tools);
  // The tools directory and the scripts are owner-only, and each script is executable by its
  // owner.
  fs::permissions(tools, fs::perms::owner_all);
  auto script = [&](const std::string& name, const std::string& body) {
    std::ofstream(tools / name) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(tools / name, fs::perms::owner_all);
    return (tools / name).string();
  };
  const fs::path out = tools / "selection";
  // DISPLAY is set so the code treats the process as running on a desktop; it is cleared again at
  // the end.
  platform::PutEnvironmentValue("DISPLAY", ":97");
  struct Case {
    const char* name;
    std::string tool;
    bool on_desktop;
  } cases[] = {
      {"the tool takes it", script("copy", "[ \"$*\" = '-selection clipboard' ] || exit 9\ncat > '" + out.string() + "'"), true},
      {"a tool that fails: the machine records it", script("fail", "cat > /dev/null\nexit 1"), false},
  };
  for (const Case& c : cases) {
    root.SetSettings({{"clipboard_tool", c.tool}, {"desktop_tools", true}});
    // The output file and the record are removed so nothing from the previous case is counted.
    fs::remove(out);
    fs::remove(ClipboardRecordPath());
    ASSERT_TRUE(OpenClipboard().ok());
    std::string gbk = Utf16ToCodePage(936, u"诊断 42");
    ASSERT_TRUE(SetClipboardData(kClipboardText, BlockWith(gbk.c_str(), gbk.size() + 1)).ok()) << c.name;
    ASSERT_TRUE(CloseClipboard().ok());
    std::stringstream selection;
    selection << std::ifstream(out).rdbuf();
    // When the tool succeeds it gets the text as UTF-8 and nothing is recorded; when it fails, no
    // output exists and the machine records the text instead.
    EXPECT_EQ(selection.str(), c.on_desktop ? "诊断 42" : "") << c.name;
    EXPECT_EQ(RecordedClipboardText(), c.on_desktop ? std::nullopt : std::optional<std::string>("诊断 42")) << c.name;
  }
  platform::PutEnvironmentValue("DISPLAY", "");
}
