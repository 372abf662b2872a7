/*
 * Implements the clipboard calls around one process-wide open state. OpenClipboard takes an
 * exclusive, non-blocking flock on the root's clipboard.lock and keeps the descriptor in g_lock.
 * Empty, Set and Close check that descriptor under g_mutex. SetClipboardData sends the block's
 * text to the desktop tool, or to clipboard.json when the tool cannot be used. CloseClipboard
 * drops the descriptor, which frees the lock for other processes.
 */
#include "platform/shell/clipboard.h"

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
#include "platform/core/unique_fd.h"
#include "platform/core/wide_text.h"
#include "platform/core/win_error.h"
#include "platform/process/desktop_tool.h"
#include "platform/shell/root_lock_file.h"

namespace platform {
namespace {

// The open clipboard: a lock on the root's clipboard.lock, held from Open to Close.
std::mutex g_mutex;
// Valid exactly while this process has the clipboard open.
UniqueFd g_lock;

// The X clipboard's tool takes the text on its standard input and keeps serving it after it ends.
bool CopyToDesktop(const std::string& text) {
  if (!DesktopSessionPresent()) return false;
  std::optional<TrustedCodeFile> tool = FindDesktopTool("clipboard_tool", "/usr/bin/xclip");
  if (!tool) return false;
  // Waits five seconds at most; a failed run or a non-zero exit sends the text to the recorder
  // instead.
  Result<DesktopToolEnd> ran = RunDesktopTool(*tool, {{"-selection", "clipboard"}, text, std::chrono::seconds(5)});
  return ran.ok() && ran->exit_code == 0;
}

bool Record(const nlohmann::json& content) {
  return WriteHostFile(ClipboardRecordPath(), content.dump(2) + "\n") == kErrorSuccess;
}

// The block's text up to its first zero character, as UTF-8.
std::optional<std::string> BlockText(uint32_t format, GlobalHandle block) {
  const Result<void*> locked = GlobalLock(block);
  if (!locked.ok()) return std::nullopt;
  const auto* bytes = static_cast<const char*>(*locked);
  size_t size = GlobalSize(block);
  std::string text;
  if (format == kClipboardUnicodeText) {
    WString wide;
    // Reads UTF-16 units, low byte first, up to the first zero unit or the block's end; an odd
    // last byte is dropped.
    for (size_t i = 0; i + 1 < size; i += 2) {
      char16_t c = static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8));
      if (c == 0) break;
      wide += c;
    }
    text = Utf16ToUtf8(wide);
  } else {
    // strnlen keeps the read inside the block when the block holds no zero byte.
    std::string narrow(bytes, strnlen(bytes, size));
    text = Utf16ToUtf8(CodePageToUtf16(AnsiCodePage(), narrow));
  }
  static_cast<void>(GlobalUnlock(block));  // the lock taken above; nothing can fail
  return text;
}

}  // namespace

std::string ClipboardRecordPath() { return (MachineRootDir() / "clipboard.json").string(); }

Result<> OpenClipboard() {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (ClipboardCallFails("OpenClipboard")) return Result<>::Failure(kErrorAccessDenied);
  // A repeat open in this process succeeds without locking again; the fault switch above still
  // applies to it.
  if (g_lock.valid()) return {};
  ASSIGN_OR_RETURN(UniqueFd file, OpenRootLockFile("clipboard.lock"));
  // Non-blocking, so a clipboard that another process holds fails at once with 5 instead of
  // waiting.
  if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) return Result<>::Failure(kErrorAccessDenied);
  g_lock = std::move(file);
  return {};
}

Result<> EmptyClipboard() {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!g_lock.valid()) return Result<>::Failure(kErrorClipboardNotOpen);
  if (!Record(nlohmann::json::object())) return Result<>::Failure(kErrorAccessDenied, "write " + ClipboardRecordPath());
  return {};
}

Result<> SetClipboardData(uint32_t format, GlobalHandle block) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!g_lock.valid()) return Result<>::Failure(kErrorClipboardNotOpen);
  if (ClipboardCallFails("SetClipboardData") || (format != kClipboardText && format != kClipboardUnicodeText)) {
    return Result<>::Failure(kErrorAccessDenied);
  }
  std::optional<std::string> text = BlockText(format, block);
  if (!text) return Result<>::Failure(kErrorInvalidHandle);
  // The recorder is written only when the desktop copy fails, so with a working desktop tool
  // clipboard.json keeps its earlier content.
  if (!CopyToDesktop(*text) && !Record({{"format", format}, {"text", *text}})) {
    return Result<>::Failure(kErrorAccessDenied, "write " + ClipboardRecordPath());
  }
  // Freed only after success, so after any failure above the block is still the caller's.
  GlobalFree(block);  // the clipboard owns it now
  return {};
}

Result<> CloseClipboard() {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!g_lock.valid()) return Result<>::Failure(kErrorClipboardNotOpen);
  g_lock = UniqueFd();  // closing it releases the lock
  return {};
}

std::optional<std::string> RecordedClipboardText() {
  std::optional<std::string> bytes = ReadSmallFile(ClipboardRecordPath());
  if (!bytes) return std::nullopt;
  nlohmann::json content = ParseJsonText(*bytes).value;
  // A missing or unparsable file, or an object without a string "text" (as EmptyClipboard leaves
  // it), gives none.
  if (!content.is_object() || !content.contains("text") || !content["text"].is_string()) return std::nullopt;
  return content["text"].get<std::string>();
}

}  // namespace platform
