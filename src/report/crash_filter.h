// The process's crash handler: a crash on any thread is reported as two "installer_crash" events
// (the code, then the faulting module and the stack's modules and offsets), logged, and after two
// seconds left to the system's default action, which ends the process.
#pragma once

#include <string>

#include "platform/crash/crash_signals.h"

namespace feedback {

struct ModuleRecord {
  std::string name;  // the module's file name without its folder; "Unknown" outside every module
  const void* base = nullptr;
};

ModuleRecord ModuleOfAddress(const void* address);

// Reports, logs, waits two seconds; returns 0: the default action follows.
extern int (*const HandleCrash)(const platform::CrashRecord& crash);
int CrashFilter(const platform::CrashRecord& crash);

// Makes the filter the crash handler of the whole process, once.
void InstallCrashFilter();

}  // namespace feedback
