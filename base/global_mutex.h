// Machine-wide named mutexes that mark a running program: the installer's single-instance mark and
// the mark of a running download stage. The process keeps a table of the marks it holds.
#pragma once

#include <string_view>

// Takes the mark "Global\<name>" (global) or "<name>". True when another holder already has it;
// false when this call made it, or when making it failed (then nothing is held or recorded).
bool CreateGlobalMutex(std::string_view name, bool global);
// Gives up a mark this process holds; false when the table has no such name.
bool ReleaseGlobalMutex(std::string_view name, bool global);
