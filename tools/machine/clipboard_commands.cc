// clipboard show | set TEXT: the machine's recorded clipboard.
#include <cstdio>
#include <cstring>

#include "platform/shell/clipboard.h"
#include "platform/core/wide_text.h"
#include "tools/machine/command.h"

namespace machine_tool {
namespace {

int Show() {
  auto text = platform::RecordedClipboardText();
  if (!text) return Fail("the clipboard holds no text");
  std::printf("%s\n", text->c_str());
  return 0;
}

// The text into a new block handed to the open clipboard; a block it did not take is freed.
platform::Result<> PutText(const platform::WString& text) {
  ASSIGN_OR_RETURN(const platform::GlobalHandle block, platform::GlobalAlloc((text.size() + 1) * 2));
  platform::Result<> set = [&]() -> platform::Result<> {
    ASSIGN_OR_RETURN(void* bytes, platform::GlobalLock(block));
    std::memcpy(bytes, text.c_str(), (text.size() + 1) * 2);
    static_cast<void>(platform::GlobalUnlock(block));  // the one lock taken above
    RETURN_IF_FAILED(platform::EmptyClipboard());
    return platform::SetClipboardData(platform::kClipboardUnicodeText, block);
  }();
  if (!set.ok()) platform::GlobalFree(block);
  return set;
}

// Goes through the clipboard as a program would, so it waits its turn like one.
int Set(const std::string& utf8) {
  const platform::Result<> opened = platform::OpenClipboard();
  if (!opened.ok()) return Fail("cannot open the clipboard: " + opened.Text());
  const platform::Result<> set = PutText(platform::Utf8ToUtf16(utf8));
  static_cast<void>(platform::CloseClipboard());  // opened above
  return set.ok() ? 0 : Fail("cannot set the clipboard: " + set.Text());
}

int Clipboard(const Args& args) {
  if (args.size() == 1 && args[0] == "show") return Show();
  if (args.size() == 2 && args[0] == "set") return Set(args[1]);
  return Fail("usage: clipboard show | clipboard set TEXT");
}

const bool kRegistered =
    RegisterCommand({"clipboard", "  clipboard show | set TEXT      the recorded clipboard\n", Clipboard});

}  // namespace
}  // namespace machine_tool
