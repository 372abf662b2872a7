#include "platform/shell/clipboard.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/core/environment.h"
#include "platform/core/wide_text.h"
#include "platform/core/win_error.h"
#include "tests/support/temp_machine_root.h"

using namespace platform;

namespace {

GlobalHandle BlockWith(const void* bytes, size_t size) {
  GlobalHandle block = GlobalAlloc(size);
  void* p = GlobalLock(block);
  std::memcpy(p, bytes, size);
  GlobalUnlock(block);
  return block;
}

}  // namespace

TEST(GlobalMemory, LockCountsAsWindowsReportsThem) {
  size_t live = LiveGlobalBlocks();
  uint32_t error = 99;
  GlobalHandle block = GlobalAlloc(4, &error);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(LiveGlobalBlocks(), live + 1);
  auto* bytes = static_cast<unsigned char*>(GlobalLock(block));
  EXPECT_EQ(bytes[0] | bytes[1] | bytes[2] | bytes[3], 0);  // zero-filled
  GlobalLock(block);
  EXPECT_TRUE(GlobalUnlock(block, &error));    // still locked once
  EXPECT_FALSE(GlobalUnlock(block, &error));   // the last lock went: "false" with no error
  EXPECT_EQ(error, 0u);
  EXPECT_FALSE(GlobalUnlock(block, &error));   // nothing to unlock
  EXPECT_EQ(error, kErrorNotLocked);
  EXPECT_EQ(GlobalFree(block), nullptr);
  EXPECT_EQ(LiveGlobalBlocks(), live);
}

TEST(Clipboard, RecordsTextInTheMachineRoot) {
  testing_support::TempMachineRoot root;
  EXPECT_FALSE(RecordedClipboardText().has_value());
  uint32_t error = 99;
  EXPECT_FALSE(SetClipboardData(kClipboardText, nullptr, &error));
  EXPECT_EQ(error, kErrorClipboardNotOpen);

  ASSERT_TRUE(OpenClipboard(&error));
  ASSERT_TRUE(EmptyClipboard(&error));
  size_t live = LiveGlobalBlocks();
  std::string gbk = Utf16ToCodePage(936, u"诊断 id 42");
  GlobalHandle block = BlockWith(gbk.c_str(), gbk.size() + 1);
  ASSERT_TRUE(SetClipboardData(kClipboardText, block, &error));
  EXPECT_EQ(LiveGlobalBlocks(), live);  // the clipboard took and freed the block
  EXPECT_EQ(RecordedClipboardText(), "诊断 id 42");

  WString wide = u"second\u00e9";
  block = BlockWith(wide.c_str(), (wide.size() + 1) * 2);
  ASSERT_TRUE(SetClipboardData(kClipboardUnicodeText, block, &error));
  EXPECT_EQ(RecordedClipboardText(), "second\xc3\xa9");
  ASSERT_TRUE(CloseClipboard(&error));
  EXPECT_FALSE(CloseClipboard(&error));
  EXPECT_EQ(error, kErrorClipboardNotOpen);
}

TEST(Clipboard, FaultSwitches) {
  testing_support::TempMachineRoot root;
  uint32_t error = 0;
  root.DescribeMachine({{"clipboard_fail", "OpenClipboard"}});
  EXPECT_FALSE(OpenClipboard(&error));
  EXPECT_EQ(error, kErrorAccessDenied);

  root.DescribeMachine({{"clipboard_fail", {"GlobalAlloc", "SetClipboardData"}}});
  EXPECT_EQ(GlobalAlloc(8, &error), nullptr);
  EXPECT_EQ(error, kErrorNotEnoughMemory);
  ASSERT_TRUE(OpenClipboard());
  root.DescribeMachine({{"clipboard_fail", "SetClipboardData"}});
  size_t live = LiveGlobalBlocks();
  GlobalHandle block = BlockWith("x", 2);
  EXPECT_FALSE(SetClipboardData(kClipboardText, block, &error));
  EXPECT_EQ(LiveGlobalBlocks(), live + 1);  // still the caller's to free
  GlobalFree(block);
  CloseClipboard();
  EXPECT_FALSE(RecordedClipboardText().has_value());

  root.DescribeMachine({{"clipboard_fail", {"GlobalLock", "GlobalUnlock"}}});
  block = GlobalAlloc(2);
  EXPECT_EQ(GlobalLock(block, &error), nullptr);
  EXPECT_FALSE(GlobalUnlock(block, &error));
  EXPECT_NE(error, 0u);
  GlobalFree(block);
}

TEST(Clipboard, OnADesktopTheXClipboardsToolTakesTheText) {
  namespace fs = std::filesystem;
  testing_support::TempMachineRoot root;
  const fs::path tools = root.dir() / "desktop-tools";
  fs::create_directories(tools);
  fs::permissions(tools, fs::perms::owner_all);
  auto script = [&](const std::string& name, const std::string& body) {
    std::ofstream(tools / name) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(tools / name, fs::perms::owner_all);
    return (tools / name).string();
  };
  const fs::path out = tools / "selection";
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
    fs::remove(out);
    fs::remove(ClipboardRecordPath());
    ASSERT_TRUE(OpenClipboard());
    std::string gbk = Utf16ToCodePage(936, u"诊断 42");
    ASSERT_TRUE(SetClipboardData(kClipboardText, BlockWith(gbk.c_str(), gbk.size() + 1))) << c.name;
    ASSERT_TRUE(CloseClipboard());
    std::stringstream selection;
    selection << std::ifstream(out).rdbuf();
    EXPECT_EQ(selection.str(), c.on_desktop ? "诊断 42" : "") << c.name;
    EXPECT_EQ(RecordedClipboardText(), c.on_desktop ? std::nullopt : std::optional<std::string>("诊断 42")) << c.name;
  }
  platform::PutEnvironmentValue("DISPLAY", "");
}
