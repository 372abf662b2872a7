/*
 * Tests power status read from a power-supply class folder and a platform profile file, and the
 * described status returned by GetSystemPowerStatus. Mains supplies decide the AC line. Batteries
 * whose scope is not Device are merged into one percentage, flag and pair of life times. A
 * low-power profile sets the battery-saver flag. SupplyTree builds a fresh temporary tree per case
 * and reads it through ReadHostPowerStatus.
 */
#include "platform/hardware/power_status.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <nlohmann/json.hpp>

#include "tests/support/temp_machine_root.h"

namespace fs = std::filesystem;
using namespace platform;

namespace {

using Supply = std::map<std::string, std::string>;

// A power-supply class folder with one folder of files per supply.
class SupplyTree {
 public:
  // root_ is declared before dir_, so it is built first and dir_ can be formed from its folder;
  // swapping the two members would break this.
  SupplyTree() : dir_(root_.dir() / "power_supply") { fs::create_directories(dir_); }
  void Add(const std::string& name, const Supply& files) {
    fs::create_directories(dir_ / name);
    // Each file gets its text plus a trailing newline, the way sysfs files end.
    for (const auto& [file, text] : files) std::ofstream(dir_ / name / file) << text << "\n";
  }
  void Profile(const std::string& text) { std::ofstream(root_.dir() / "platform_profile") << text << "\n"; }
  SystemPowerStatus Read() const { return ReadHostPowerStatus(dir_, root_.dir() / "platform_profile"); }

 private:
  testing_support::TempMachineRoot root_;
  fs::path dir_;
};

const Supply kMainsOn = {{"type", "Mains"}, {"online", "1"}};
const Supply kMainsOff = {{"type", "Mains"}, {"online", "0"}};

// Energy and power share units, so now ÷ power gives hours left, e.g. 40000000 ÷ 10000000 = 4
// hours, and full ÷ power gives 5.
Supply Battery(const std::string& status, int now, int full, int power, int capacity) {
  return {{"type", "Battery"}, {"status", status},           {"energy_now", std::to_string(now)},
          {"energy_full", std::to_string(full)}, {"power_now", std::to_string(power)}, {"capacity", std::to_string(capacity)}};
}

// Two batteries sum to 30000000 of 40000000 at 10000000 power, which gives 3 and 4 hours and 75
// percent.
TEST(ReadHostPowerStatus, Supplies) {
  // As these cases expect, capacity 80 is high, 30 low and 2 critical, and charging replaces the
  // level flag. Life times are known only while discharging with nonzero power.
  struct Case {
    const char* name;
    std::map<std::string, Supply> supplies;
    SystemPowerStatus want;
  } cases[] = {
      {"no supply: a desktop on AC power", {}, {kAcLineOnline, kBatteryFlagNoBattery, kUnknownByte, 0, kUnknownLifeTime, kUnknownLifeTime}},
      {"mains only", {{"AC", kMainsOn}}, {kAcLineOnline, kBatteryFlagNoBattery, kUnknownByte, 0, kUnknownLifeTime, kUnknownLifeTime}},
      {"charging laptop", {{"AC", kMainsOn}, {"BAT0", Battery("Charging", 30000000, 50000000, 10000000, 60)}},
       {kAcLineOnline, kBatteryFlagCharging, 60, 0, kUnknownLifeTime, kUnknownLifeTime}},
      {"laptop on battery", {{"AC", kMainsOff}, {"BAT0", Battery("Discharging", 40000000, 50000000, 10000000, 80)}},
       {kAcLineOffline, kBatteryFlagHigh, 80, 0, 4 * 3600, 5 * 3600}},
      {"low battery, no mains supply listed", {{"BAT1", Battery("Discharging", 1000000, 50000000, 0, 2)}},
       {kAcLineOffline, kBatteryFlagCritical, 2, 0, kUnknownLifeTime, kUnknownLifeTime}},
      {"a device's battery does not count",
       {{"AC", kMainsOn}, {"hidpp_battery_0", {{"type", "Battery"}, {"scope", "Device"}, {"capacity", "10"}}}},
       {kAcLineOnline, kBatteryFlagNoBattery, kUnknownByte, 0, kUnknownLifeTime, kUnknownLifeTime}},
      {"a battery with capacity only", {{"AC", kMainsOn}, {"BAT0", {{"type", "Battery"}, {"status", "Full"}, {"capacity", "30"}}}},
       {kAcLineOnline, kBatteryFlagLow, 30, 0, kUnknownLifeTime, kUnknownLifeTime}},
      {"two batteries make one", {{"AC", kMainsOff}, {"BAT0", Battery("Discharging", 10000000, 20000000, 5000000, 50)},
                                  {"BAT1", Battery("Discharging", 20000000, 20000000, 5000000, 100)}},
       {kAcLineOffline, kBatteryFlagHigh, 75, 0, 3 * 3600, 4 * 3600}},
  };
  for (const Case& c : cases) {
    SupplyTree tree;
    for (const auto& [name, files] : c.supplies) tree.Add(name, files);
    SystemPowerStatus got = tree.Read();
    EXPECT_EQ(got.ac_line_status, c.want.ac_line_status) << c.name;
    EXPECT_EQ(got.battery_flag, c.want.battery_flag) << c.name;
    EXPECT_EQ(got.battery_life_percent, c.want.battery_life_percent) << c.name;
    // No profile file is written in these cases, so the battery-saver flag stays 0.
    EXPECT_EQ(got.system_status_flag, 0) << c.name;
    EXPECT_EQ(got.battery_life_time, c.want.battery_life_time) << c.name;
    EXPECT_EQ(got.battery_full_life_time, c.want.battery_full_life_time) << c.name;
  }
}

TEST(ReadHostPowerStatus, LowPowerProfileIsTheBatterySaver) {
  SupplyTree tree;
  // Profile overwrites the same file, so each read sees only the latest text.
  tree.Profile("low-power");
  EXPECT_EQ(tree.Read().system_status_flag, 1);
  tree.Profile("balanced");
  EXPECT_EQ(tree.Read().system_status_flag, 0);
}

TEST(GetSystemPowerStatus, DescribedOrFailing) {
  testing_support::TempMachineRoot root;
  root.DescribeMachine({{"power", {{"ac_line_status", 0}, {"battery_life_percent", 42}, {"battery_life_time", 1200}}}});
  std::optional<SystemPowerStatus> status = GetSystemPowerStatus();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->ac_line_status, 0);
  EXPECT_EQ(status->battery_life_percent, 42);
  EXPECT_EQ(status->battery_life_time, 1200u);
  // battery_flag is not described, so it reads as kUnknownByte. "power": false below makes the
  // call fail.
  EXPECT_EQ(status->battery_flag, kUnknownByte);
  root.DescribeMachine({{"power", false}});
  EXPECT_FALSE(GetSystemPowerStatus().has_value());
}

}  // namespace
