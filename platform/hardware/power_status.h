// GetSystemPowerStatus: the AC line, the battery and the battery saver as Windows reports them.
// machine.json "power" describes them ({"ac_line_status": 0, "battery_flag": 1, ...}, or false: the
// call fails); without it they come from the host's power supplies (/sys/class/power_supply).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace platform {

constexpr uint8_t kAcLineOffline = 0;
constexpr uint8_t kAcLineOnline = 1;
constexpr uint8_t kUnknownByte = 255;           // AC line status or life percent not known
constexpr uint8_t kBatteryFlagHigh = 1;         // more than 66 percent
constexpr uint8_t kBatteryFlagLow = 2;          // less than 33 percent
constexpr uint8_t kBatteryFlagCritical = 4;     // less than 5 percent
constexpr uint8_t kBatteryFlagCharging = 8;
constexpr uint8_t kBatteryFlagNoBattery = 128;
constexpr uint32_t kUnknownLifeTime = 0xFFFFFFFF;

struct SystemPowerStatus {
  uint8_t ac_line_status = kUnknownByte;
  uint8_t battery_flag = kUnknownByte;
  uint8_t battery_life_percent = kUnknownByte;
  uint8_t system_status_flag = 0;  // 1: battery saver on
  uint32_t battery_life_time = kUnknownLifeTime;       // seconds left
  uint32_t battery_full_life_time = kUnknownLifeTime;  // seconds a full charge lasts
};

// None when the call fails.
std::optional<SystemPowerStatus> GetSystemPowerStatus();

// The host's answer from a power-supply class folder and the platform-profile file (tests pass
// fixture trees): mains supplies give the AC line, system batteries (scope other than "Device") the
// battery, a "low-power" profile the battery saver. No supply at all is a desktop on AC power.
SystemPowerStatus ReadHostPowerStatus(const std::filesystem::path& power_supply_dir,
                                      const std::filesystem::path& platform_profile_file);

}  // namespace platform
