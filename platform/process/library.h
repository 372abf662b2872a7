// LoadLibraryW and GetProcAddress for the machine's libraries: a library is an ELF shared object
// kept under its Windows name ("vorla.dll"), loaded with dlopen and never unloaded. Code is loaded
// only from a file that neither it nor its folder lets anyone this process does not trust write
// (files/code_trust.h).
#pragma once

#include <cstdint>

#include "platform/core/wide_text.h"

namespace platform {

using ModuleHandle = void*;

struct LoadLibraryResult {
  ModuleHandle module = nullptr;
  uint32_t error = 0;  // 126 no such file, 5 someone untrusted could change it, 193 not a library
};
LoadLibraryResult LoadLibrary(WStringView windows_path);

// Null when the library does not export the name.
void* GetProcAddress(ModuleHandle module, const char* name);

}  // namespace platform
