// The clipboard: the X clipboard where a desktop session is present and its tool can be run
// (settings.json "clipboard_tool", default /usr/bin/xclip), else a recorder in the machine root
// (clipboard.json) that tests and the admin tool read. Only one process has it open at a time: it
// holds the lock of clipboard.lock, which is never taken through a link. machine.json
// "clipboard_fail" naming "OpenClipboard" or "SetClipboardData" makes that call fail, for fault
// tests.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/core/result.h"
#include "platform/shell/global_memory.h"

namespace platform {

constexpr uint32_t kClipboardText = 1;          // CF_TEXT: ANSI code page bytes
constexpr uint32_t kClipboardUnicodeText = 13;  // CF_UNICODETEXT: UTF-16
constexpr uint32_t kErrorClipboardNotOpen = 1418;

// Fails with 5 while another process has it open, or when its lock file is a link or no plain
// file; opening it again in this process succeeds.
Result<> OpenClipboard();
// Fails with 1418 unless this process has it open (as the two calls below).
Result<> EmptyClipboard();
// Hands the block to the clipboard, which records its text (up to the first zero) and frees it. On
// failure the block stays the caller's.
Result<> SetClipboardData(uint32_t format, GlobalHandle block);
Result<> CloseClipboard();

// The recorded text as UTF-8, none when the clipboard holds no text.
std::optional<std::string> RecordedClipboardText();

// The recorder's file in the machine root.
std::string ClipboardRecordPath();

}  // namespace platform
