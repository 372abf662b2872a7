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

// Goes through the clipboard as a program would, so it waits its turn like one.
int Set(const std::string& utf8) {
  uint32_t error = 0;
  if (!platform::OpenClipboard(&error)) return Fail("cannot open the clipboard: error " + std::to_string(error));
  platform::WString text = platform::Utf8ToUtf16(utf8);
  platform::GlobalHandle block = platform::GlobalAlloc((text.size() + 1) * 2, &error);
  void* bytes = block ? platform::GlobalLock(block, &error) : nullptr;
  bool set = false;
  if (bytes) {
    std::memcpy(bytes, text.c_str(), (text.size() + 1) * 2);
    platform::GlobalUnlock(block);
    set = platform::EmptyClipboard(&error) && platform::SetClipboardData(platform::kClipboardUnicodeText, block, &error);
  }
  if (!set) platform::GlobalFree(block);
  platform::CloseClipboard();
  return set ? 0 : Fail("cannot set the clipboard: error " + std::to_string(error));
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
