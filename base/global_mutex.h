// Machine-wide named mutexes that mark a running program: the installer's single-instance mark and
// the mark of a running download stage. The process keeps a table of the marks it holds.
#pragma once

#include <cstdint>
#include <string_view>

namespace base {

// What became of a mark asked for.
enum class MarkState {
  kMade,     // this call made it; the process holds it until released
  kHeld,     // another holder has it, or it may not be opened or made (another account may have
             // taken it first: a log line says so)
  kNotMade,  // it could be neither found nor made for another reason, such as a full /dev/shm
};

// Takes the mark "Global\<name>" (global) or "<name>". Nothing is held or recorded unless it is made.
// kNotMade is logged, with the Windows error in *error.
MarkState CreateGlobalMutex(std::string_view name, bool global, uint32_t* error = nullptr);
// Gives up a mark this process holds; false when the table has no such name.
bool ReleaseGlobalMutex(std::string_view name, bool global);

}  // namespace base
