#include "platform/shell/clipboard.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstring>
#include <mutex>

#include <nlohmann/json.hpp>

#include "platform/shell/clipboard_faults.h"
#include "platform/core/file_write.h"
#include "platform/core/json_parse.h"
#include "platform/core/machine_root.h"
#include "platform/core/small_file.h"
#include "platform/core/wide_text.h"
#include "platform/core/win_error.h"
#include "platform/process/desktop_tool.h"

namespace platform {
namespace fs = std::filesystem;
namespace {

// The open clipboard: a lock on the root's clipboard.lock, held from Open to Close.
std::mutex g_mutex;
int g_lock_fd = -1;

void SetError(uint32_t* error, uint32_t value) {
  if (error) *error = value;
}

// The X clipboard's tool takes the text on its standard input and keeps serving it after it ends.
bool CopyToDesktop(const std::string& text) {
  if (!DesktopSessionPresent()) return false;
  std::optional<fs::path> tool = FindDesktopTool("clipboard_tool", "/usr/bin/xclip");
  if (!tool) return false;
  Result<int> ran = RunDesktopTool(*tool, {"-selection", "clipboard"}, text, std::chrono::seconds(5));
  return ran.ok() && *ran == 0;
}

bool Record(const nlohmann::json& content) {
  return WriteHostFile(ClipboardRecordPath(), content.dump(2) + "\n") == kErrorSuccess;
}

// The block's text up to its first zero character, as UTF-8.
std::optional<std::string> BlockText(uint32_t format, GlobalHandle block) {
  auto* bytes = static_cast<const char*>(GlobalLock(block));
  if (!bytes) return std::nullopt;
  size_t size = GlobalSize(block);
  std::string text;
  if (format == kClipboardUnicodeText) {
    WString wide;
    for (size_t i = 0; i + 1 < size; i += 2) {
      char16_t c = static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8));
      if (c == 0) break;
      wide += c;
    }
    text = Utf16ToUtf8(wide);
  } else {
    std::string narrow(bytes, strnlen(bytes, size));
    text = Utf16ToUtf8(CodePageToUtf16(AnsiCodePage(), narrow));
  }
  GlobalUnlock(block);
  return text;
}

}  // namespace

std::string ClipboardRecordPath() { return (MachineRootDir() / "clipboard.json").string(); }

bool OpenClipboard(uint32_t* error) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (ClipboardCallFails("OpenClipboard")) {
    SetError(error, kErrorAccessDenied);
    return false;
  }
  if (g_lock_fd >= 0) {
    SetError(error, kErrorSuccess);
    return true;
  }
  std::string path = (MachineRootDir() / "clipboard.lock").string();
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    SetError(error, WinErrorFromErrno(errno));
    return false;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    SetError(error, kErrorAccessDenied);
    return false;
  }
  g_lock_fd = fd;
  SetError(error, kErrorSuccess);
  return true;
}

bool EmptyClipboard(uint32_t* error) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_lock_fd < 0) {
    SetError(error, kErrorClipboardNotOpen);
    return false;
  }
  bool written = Record(nlohmann::json::object());
  SetError(error, written ? kErrorSuccess : kErrorAccessDenied);
  return written;
}

bool SetClipboardData(uint32_t format, GlobalHandle block, uint32_t* error) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_lock_fd < 0) {
    SetError(error, kErrorClipboardNotOpen);
    return false;
  }
  if (ClipboardCallFails("SetClipboardData") || (format != kClipboardText && format != kClipboardUnicodeText)) {
    SetError(error, kErrorAccessDenied);
    return false;
  }
  std::optional<std::string> text = BlockText(format, block);
  if (!text) {
    SetError(error, kErrorInvalidHandle);
    return false;
  }
  if (!CopyToDesktop(*text) && !Record({{"format", format}, {"text", *text}})) {
    SetError(error, kErrorAccessDenied);
    return false;
  }
  GlobalFree(block);  // the clipboard owns it now
  SetError(error, kErrorSuccess);
  return true;
}

bool CloseClipboard(uint32_t* error) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_lock_fd < 0) {
    SetError(error, kErrorClipboardNotOpen);
    return false;
  }
  ::close(g_lock_fd);  // releases the lock
  g_lock_fd = -1;
  SetError(error, kErrorSuccess);
  return true;
}

std::optional<std::string> RecordedClipboardText() {
  std::optional<std::string> bytes = ReadSmallFile(ClipboardRecordPath());
  if (!bytes) return std::nullopt;
  nlohmann::json content = ParseJsonText(*bytes).value;
  if (!content.is_object() || !content.contains("text") || !content["text"].is_string()) return std::nullopt;
  return content["text"].get<std::string>();
}

}  // namespace platform
