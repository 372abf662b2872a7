// Machine-wide named mutexes that mark a running program: the installer's single-instance mark and
// the mark of a running download stage. The process keeps a table of the marks it holds.
#pragma once

#include <string_view>

// Takes the mark "Global\<name>" (global) or "<name>". False when this call made it; true when another
// holder already has it, and when it can be neither opened nor made (it may have been taken by
// another account: a log line says so, and nothing is held or recorded).
bool CreateGlobalMutex(std::string_view name, bool global);
// Gives up a mark this process holds; false when the table has no such name.
bool ReleaseGlobalMutex(std::string_view name, bool global);
