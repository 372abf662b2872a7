// The simulated Windows machine lives in one folder, the machine root. Its files are parsed once per
// change: each query checks the file's identity, so a change made by another process (or a test) is
// seen at the next query.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/core/machine.h"

namespace platform {

constexpr const char* kMachineRootEnv = "TESSARO_SYSROOT";

// TESSARO_SYSROOT, else $XDG_DATA_HOME/tessaro/sysroot, else ~/.local/share/tessaro/sysroot.
std::filesystem::path MachineRootDir();

// machine.json over the defaults (a key the file leaves out keeps its default). A value of the wrong
// type is named on standard error, once per change of the file, and its default used. Writers and
// the rooms' own tables: platform/core/machine_json.h.
std::shared_ptr<const Machine> MachineDescription();

// One operation that asks many questions of the machine (an id made of its disks, adapters and
// processor) sees one description: while a hold lives, this thread's MachineDescription() answers
// with what it was when the hold was taken, without looking at the file again, and the registry
// file is the one it first found. A change of either is seen at the first query after the hold
// ends. An inner hold keeps the outer one's description; a hold is never used for another root,
// nor in a forked child.
class MachineDescriptionHold {
 public:
  MachineDescriptionHold();
  ~MachineDescriptionHold();
  MachineDescriptionHold(const MachineDescriptionHold&) = delete;
  MachineDescriptionHold& operator=(const MachineDescriptionHold&) = delete;

  struct Held;

 private:
  Held* outer_;
  Held* own_;
};
// The serial of this thread's hold on the current root's description: 0 without one. Other caches
// of machine state (the registry file's identity) follow a hold through it.
uint64_t MachineDescriptionHoldSerial();

// settings.json; a missing file or key gives the caller's default.
std::string SettingString(const std::string& key, const std::string& fallback);
long long SettingInt(const std::string& key, long long fallback);
bool SettingBool(const std::string& key, bool fallback);

// Lays out a fresh root: machine.json, settings.json, drives/C and the user's Windows folders.
// An existing root keeps its files. Returns false when the folder cannot be made.
bool InitMachineRoot(const std::filesystem::path& dir);

}  // namespace platform
