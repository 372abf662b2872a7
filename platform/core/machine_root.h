// The simulated Windows machine lives in one folder, the machine root. Every query reads its files
// afresh, so a change made by another process (or a test) is seen at once.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace platform {

// TESSARO_SYSROOT, else $XDG_DATA_HOME/tessaro/sysroot, else ~/.local/share/tessaro/sysroot.
std::filesystem::path MachineRootDir();

// The description every new root starts with: Windows 10 x64 (10.0.19045), drive C: fixed NTFS SSD.
nlohmann::json DefaultMachineJson();

// machine.json over the defaults (a key the file leaves out keeps its default).
nlohmann::json MachineJson();
bool WriteMachineJson(const nlohmann::json& machine);

// settings.json; a missing file or key gives the caller's default.
nlohmann::json Settings();
bool WriteSettings(const nlohmann::json& settings);
std::string SettingString(const std::string& key, const std::string& fallback);
long long SettingInt(const std::string& key, long long fallback);
bool SettingBool(const std::string& key, bool fallback);

// Lays out a fresh root: machine.json, settings.json, drives/C and the user's Windows folders.
// An existing root keeps its files. Returns false when the folder cannot be made.
bool InitMachineRoot(const std::filesystem::path& dir);

// Writes a file whole or not at all (temporary file renamed into place), with the given permissions
// when some are given.
bool WriteFileAtomically(const std::filesystem::path& path, const std::string& bytes,
                         std::optional<std::filesystem::perms> perms = std::nullopt);

}  // namespace platform
