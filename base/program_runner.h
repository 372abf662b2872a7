// The ways the system starts other programs: the shell's open with or without a wait, a run with
// administrator rights removed, and the registration of a COM server.
#pragma once

#include <cstdint>

#include "platform/objects/wait_result.h"
#include "platform/core/wide_text.h"

namespace base {

// Returns 0 or a Windows error; with the wait flag, stores the exit code (259 after a time-out).
// platform::kInfinite waits without limit.
uint32_t ShellExecuteAndWait(platform::WStringView file, platform::WStringView parameters, uint32_t& exit_code,
                             bool wait, platform::WStringView folder, bool show, uint32_t timeout_ms);
// The shell's open without administrator rights and without waiting: 0 or a Windows error.
uint32_t ShellOpenNotElevated(platform::WStringView file, platform::WStringView parameters,
                              platform::WStringView folder);
// Shown, waits at most 5 s: the exit code (259 while running), 0 without a process, or an error.
uint32_t ShellOpenAndWait(platform::WStringView file, platform::WStringView parameters, platform::WStringView folder);
// Starts the program not elevated and waits at most 5 s; 0 or a Windows error.
uint32_t RunDeElevated(platform::WStringView program, platform::WStringView arguments, uint32_t* exit_code = nullptr);
// regsvr32 /s "path", waited for at most a minute: its exit code (259 when it still runs),
// 0xFFFFFFFF when it could not be started.
uint32_t RegisterComServer(platform::WStringView library_path);
inline constexpr uint32_t kRegistrarTimeoutMs = 60000;

// The machine's registrar; never looked up on a search path.
inline constexpr char16_t kRegistrarPath[] = u"C:\\Windows\\System32\\regsvr32.exe";

}  // namespace base
