/*
 * Builds the power status from machine.json "power" when it is an object, from the host's
 * power_supply folder otherwise, and gives none when it is false. The host path treats Mains and
 * USB supplies as line power and sums the figures of the system batteries into a percent, flags
 * and, on battery power only, the remaining and full lifetimes.
 */
#include "platform/hardware/power_status.h"

#include <algorithm>
#include <string>
#include <vector>

#include "platform/core/host_facts.h"
#include "platform/core/machine_json.h"

namespace platform {
namespace fs = std::filesystem;
namespace {

struct Battery {
  std::string status;
  std::optional<long long> capacity;
  std::optional<long long> now;   // energy (µWh) or charge (µAh)
  std::optional<long long> full;
  std::optional<long long> rate;  // power (µW) or current (µA), the unit of `now` per hour
};

std::optional<long long> FirstNumber(const fs::path& dir, const char* a, const char* b) {
  if (auto value = ReadHostNumber(dir / a)) return value;
  return ReadHostNumber(dir / b);
}

Battery ReadBattery(const fs::path& dir) {
  Battery battery;
  battery.status = ReadHostText(dir / "status");
  battery.capacity = ReadHostNumber(dir / "capacity");
  // The presence of energy_now chooses the energy family (µWh, µW) for all three figures, else the
  // charge family (µAh, µA).
  bool energy = ReadHostNumber(dir / "energy_now").has_value();
  battery.now = energy ? ReadHostNumber(dir / "energy_now") : ReadHostNumber(dir / "charge_now");
  battery.full = energy ? ReadHostNumber(dir / "energy_full") : ReadHostNumber(dir / "charge_full");
  // The rate is read from the file whose unit matches `now`: power_now for energy figures and
  // current_now for charge, with the other file as fallback.
  battery.rate = energy ? FirstNumber(dir, "power_now", "current_now") : FirstNumber(dir, "current_now", "power_now");
  if (battery.rate) battery.rate = std::llabs(*battery.rate);  // some drivers sign the discharge rate
  return battery;
}

uint8_t BatteryFlag(uint8_t percent, bool charging) {
  // For example 70 is high, 50 gets no level bit, 20 is low and 4 is critical; charging adds its
  // bit to any of these.
  uint8_t flag = percent > 66 ? kBatteryFlagHigh : percent < 5 ? kBatteryFlagCritical : percent < 33 ? kBatteryFlagLow : 0;
  return charging ? flag | kBatteryFlagCharging : flag;
}

uint32_t Seconds(long long amount, long long rate) {
  if (amount < 0 || rate <= 0) return kUnknownLifeTime;
  // For example 30000000 µWh at 15000000 µW gives 7200 seconds. The result is capped one below
  // kUnknownLifeTime so a real estimate never reads as unknown, and a zero or negative rate gives
  // unknown.
  return static_cast<uint32_t>(std::min<long long>(amount * 3600 / rate, kUnknownLifeTime - 1));
}

uint8_t ByteOf(const nlohmann::json& value, uint8_t fallback) {
  return value.is_number_integer() ? static_cast<uint8_t>(value.get<long long>()) : fallback;
}

uint32_t WordOf(const nlohmann::json& value, uint32_t fallback) {
  if (value.is_number_integer()) return static_cast<uint32_t>(value.get<long long>());
  return fallback;
}

}  // namespace

SystemPowerStatus ReadHostPowerStatus(const fs::path& power_supply_dir, const fs::path& platform_profile_file) {
  std::vector<fs::path> supplies;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(power_supply_dir, ec)) supplies.push_back(entry.path());
  std::sort(supplies.begin(), supplies.end());

  bool has_mains = false;
  bool mains_online = false;
  std::vector<Battery> batteries;
  for (const fs::path& supply : supplies) {
    std::string type = ReadHostText(supply / "type");
    if (type == "Mains" || type == "USB") {
      has_mains = true;
      mains_online = mains_online || ReadHostNumber(supply / "online").value_or(0) == 1;
    } else if (type == "Battery" && ReadHostText(supply / "scope") != "Device" &&
               ReadHostNumber(supply / "present").value_or(1) == 1) {
      // Only batteries whose scope is not Device and that are present reach here, a missing
      // present file counting as present.
      batteries.push_back(ReadBattery(supply));
    }
  }

  SystemPowerStatus status;
  status.system_status_flag = ReadHostText(platform_profile_file) == "low-power" ? 1 : 0;
  bool discharging = std::any_of(batteries.begin(), batteries.end(), [](const Battery& b) { return b.status == "Discharging"; });
  if (has_mains) {
    status.ac_line_status = mains_online ? kAcLineOnline : kAcLineOffline;
  } else {
    // With no line-power supply at all, the line counts as offline only while some battery
    // discharges.
    status.ac_line_status = discharging ? kAcLineOffline : kAcLineOnline;
  }
  if (batteries.empty()) {
    status.battery_flag = kBatteryFlagNoBattery;
    return status;
  }

  long long now = 0, full = 0, rate = 0;
  bool measured = true;
  for (const Battery& b : batteries) {
    // Once any battery lacks now or a positive full, measured stays false and the sums are not
    // used.
    measured = measured && b.now && b.full && *b.full > 0;
    if (measured) {
      now += *b.now;
      full += *b.full;
      rate += b.rate.value_or(0);
    }
  }
  // Two batteries at 40/50 and 10/50 give 50 * 100 / 100 = 50. Without measurements the first
  // battery's capacity is used, and when neither is there the percent and the flag keep their
  // defaults.
  std::optional<long long> percent = measured ? std::optional<long long>(now * 100 / full) : batteries.front().capacity;
  if (percent) {
    status.battery_life_percent = static_cast<uint8_t>(std::clamp<long long>(*percent, 0, 100));
    bool charging = std::any_of(batteries.begin(), batteries.end(), [](const Battery& b) { return b.status == "Charging"; });
    status.battery_flag = BatteryFlag(status.battery_life_percent, charging);
  }
  // Lifetimes are estimated only on battery power; a summed rate of zero gives unknown.
  if (measured && status.ac_line_status == kAcLineOffline) {
    status.battery_life_time = Seconds(now, rate);
    status.battery_full_life_time = Seconds(full, rate);
  }
  return status;
}

std::optional<SystemPowerStatus> GetSystemPowerStatus() {
  nlohmann::json described = MachineValue("power");
  // False means the machine has no power status at all; an absent value or true reads the host.
  if (described.is_boolean() && !described.get<bool>()) return std::nullopt;
  if (!described.is_object()) {
    return ReadHostPowerStatus("/sys/class/power_supply", "/sys/firmware/acpi/platform_profile");
  }
  SystemPowerStatus status;
  // Each missing or non-integer key keeps the SystemPowerStatus default, and ByteOf keeps only the
  // low 8 bits of an integer, so 300 becomes 44.
  status.ac_line_status = ByteOf(described.value("ac_line_status", nlohmann::json()), status.ac_line_status);
  status.battery_flag = ByteOf(described.value("battery_flag", nlohmann::json()), status.battery_flag);
  status.battery_life_percent = ByteOf(described.value("battery_life_percent", nlohmann::json()), status.battery_life_percent);
  status.system_status_flag = ByteOf(described.value("system_status_flag", nlohmann::json()), status.system_status_flag);
  status.battery_life_time = WordOf(described.value("battery_life_time", nlohmann::json()), status.battery_life_time);
  status.battery_full_life_time =
      WordOf(described.value("battery_full_life_time", nlohmann::json()), status.battery_full_life_time);
  return status;
}

}  // namespace platform
