// The machine's registry, kept in registry.db of the machine root and shared by every process of it.
// (The store's interface is completed by the registry store's own change.)
#pragma once

namespace platform {

// HKCR is HKLM\SOFTWARE\Classes.
enum class Hive { kLocalMachine, kCurrentUser, kClassesRoot };

}  // namespace platform
