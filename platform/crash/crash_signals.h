// Crashes: the signals that end a process the way an unhandled exception ends a Windows one, the
// Windows codes they stand for, and the process-wide handler that runs on the crashing thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace platform {

struct CrashSignal {
  int signal;
  uint32_t exception_code;  // what an exception filter would read
  uint32_t exit_code;       // what the process's exit code reads once it ended by the signal
};

// SIGSEGV and SIGBUS (access violation), SIGILL, SIGFPE, SIGABRT.
std::span<const CrashSignal> CrashSignals();
// The table's row for the signal; none for a signal that is no crash.
std::optional<CrashSignal> CrashSignalOf(int signal);

struct CrashRecord {
  int signal = 0;
  uint32_t code = 0;               // the exception code of the signal
  const void* address = nullptr;   // the instruction that faulted (or raised the signal)
};

// Returns nothing worth keeping: afterwards the signal's default action ends the process.
using CrashHandler = void (*)(const CrashRecord& crash);

// Runs `handler` on the crashing thread, on its signal stack, for every crash signal of the
// process. A thread crashing again inside the handler, or a handler still running `watchdog` after
// the first crash began (a lock held at the crash, say), ends the process by the crash's signal.
// The calling thread gets a signal stack of its own; threads started through StartThread have one.
void InstallCrashHandler(CrashHandler handler, std::chrono::milliseconds watchdog);

// Up to `max` return addresses of the calling thread's stack, the caller's own frame first. Inside
// the crash handler, a crash at an address that cannot be read ends the walk at the signal's own
// frame, since walking into the faulting code would fault again.
int CaptureStackFrames(void** frames, int max);

struct ModuleInfo {
  std::string path;  // as the loader knows it: the executable's path for the program itself
  const void* base = nullptr;
};

// The loaded module (the program or a shared library) that holds the address; none outside them.
std::optional<ModuleInfo> ModuleContaining(const void* address);

}  // namespace platform
