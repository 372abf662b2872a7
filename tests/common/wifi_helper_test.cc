/*
 * Tests GetWifiSsidText and WifiSsid against the WLAN state described in a temporary root's
 * machine.json: the interface list, each interface's state and ssid bytes, and injected errors.
 * The logging test runs this test program again as a child, because log lines need the process's
 * one logger. The child's mark picks a scenario, and the parent compares the log lines it left. A
 * last test runs on the host's real state and is skipped when the host has a wireless interface.
 */
#include "common/wifi_helper.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "base/logger.h"
#include "base/product_env.h"
#include "platform/core/machine_json.h"
#include "tests/src/log_lines.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_machine_root.h"

using testing::ElementsAre;
using testing::IsEmpty;
using testing::Pair;
using testing_support::TempMachineRoot;

namespace common {

namespace {

// In the child, which has no TempMachineRoot of its own: a patch of the inherited root's machine.json.
void Describe(const nlohmann::json& patch) {
  // Reads machine.json, applies the patch as a JSON merge patch, where null deletes a key, and
  // writes the result back.
  nlohmann::json machine = platform::MachineJson();
  machine.merge_patch(patch);
  platform::WriteMachineJson(machine);
}

// Wlan wraps an interface list into the machine.json shape the WLAN code reads.
nlohmann::json Wlan(nlohmann::json interfaces) { return {{"wlan", {{"interfaces", std::move(interfaces)}}}}; }

TEST(GetWifiSsidText, ConnectedInterfaces) {
  struct Case {
    const char* name;
    nlohmann::json machine;
    std::string want;
  } cases[] = {
      {"one connected", Wlan({{{"name", "wlan0"}, {"state", "connected"}, {"ssid", "HomeNet"}}}), "HomeNet"},
      {"two connected: the later one", Wlan({{{"state", "connected"}, {"ssid", "First"}}, {{"state", 1}, {"ssid", "Second"}}}), "Second"},
      {"a later failing query leaves the earlier name",
       Wlan({{{"state", "connected"}, {"ssid", "First"}}, {{"state", "connected"}, {"ssid", "Second"}, {"query_error", 5}}}), "First"},
      {"only connected interfaces count",
       Wlan({{{"state", "connected"}, {"ssid", "Mine"}}, {{"state", "disconnected"}, {"ssid", "Other"}}}), "Mine"},
      {"bytes that are not UTF-8", Wlan({{{"state", "connected"}, {"ssid", {'C', 'a', 0xFF, 'e'}}}}), "Ca\xEF\xBF\xBD" "e"},
      {"UTF-8 name", Wlan({{{"state", "connected"}, {"ssid", "咖啡馆"}}}), "咖啡馆"},
      {"an empty name", Wlan({{{"state", "connected"}, {"ssid", ""}}}), ""},
      {"none connected", Wlan({{{"state", "disconnected"}}, {{"state", "not_ready"}}}), ""},
      {"no wireless interface", Wlan(nlohmann::json::array()), ""},
      {"no WLAN service", {{"wlan", false}}, ""},
      {"the interfaces cannot be listed", {{"wlan", {{"enum_error", 1247}}}}, ""},
  };
  // Each case gets a fresh root, so no WLAN state carries over between cases.
  for (const Case& c : cases) {
    TempMachineRoot root;
    root.DescribeMachine(c.machine);
    EXPECT_EQ(GetWifiSsidText(), c.want) << c.name;
  }
}

TEST(WifiSsid, QueryKeepsWhatItUsedUntilReleased) {
  TempMachineRoot root;
  root.DescribeMachine(Wlan({{{"state", "connected"}, {"ssid", "A"}}, {{"state", "connected"}, {"ssid", "B"}}}));
  // The query's handle, interface list and connection attributes stay filled after WifiSsid
  // returns; the connection holds the ssid bytes of the later connected interface.
  WifiSsidQuery query = WifiSsid();
  EXPECT_EQ(query.ssid, "B");
  EXPECT_NE(query.wlan_handle, nullptr);
  ASSERT_NE(query.interfaces, nullptr);
  EXPECT_EQ(query.interfaces->interfaces.size(), 2u);
  ASSERT_NE(query.connection, nullptr);
  EXPECT_EQ(query.connection->ssid, (std::vector<uint8_t>{'B'}));

  root.DescribeMachine({{"wlan", false}});
  // With no WLAN service nothing is opened, and every pointer stays null.
  WifiSsidQuery none = WifiSsid();
  EXPECT_EQ(none.wlan_handle, nullptr);
  EXPECT_EQ(none.interfaces, nullptr);
  EXPECT_EQ(none.connection, nullptr);
}

// Log lines need the process's one logger: the calls run in a second run of this program.
TEST(WifiSsid, LogsFailures) {
  // ChildMark is empty in the parent run and names the scenario in a child run.
  const std::string mark = testing_support::ChildMark();
  if (!mark.empty()) {
    base::MultiInst::Instance().Init(u"Tessaro");
    base::Logger::Instance().Open("velmora_install", std::ios::app);
    if (mark == "no-service") {
      Describe({{"wlan", false}});
    }
    // Two calls in the same state: the parent expects a single WlanOpenHandle line, so a missing
    // service is logged once, not per call.
    GetWifiSsidText();
    GetWifiSsidText();
    if (mark == "no-service") {
      // An interface list that fails must log the WlanEnumInterfaces error.
      Describe({{"wlan", {{"enum_error", 1247}}}});
      GetWifiSsidText();
      // Deleting wlan first drops enum_error, which the next merge would otherwise keep.
      Describe({{"wlan", nullptr}});
      // Only the connected interface is queried, so its query error is logged and the disconnected
      // one adds nothing.
      Describe(Wlan({{{"state", "connected"}, {"query_error", 5023}}, {{"state", "disconnected"}}}));
      GetWifiSsidText();
    }
    base::Logger::Instance().Close();
    return;
  }
  {
    TempMachineRoot root;
    base::MultiInst::Instance().Init(u"Tessaro");
    // The parent runs this same test as a child with the "no-service" mark and checks its log
    // lines in order.
    testing_support::ProgramRun run = testing_support::RunTestInChild("WifiSsid.LogsFailures", "no-service");
    ASSERT_EQ(run.exit_code, 0) << run.out;
    EXPECT_THAT(testing_support::ReadLogLines(),
                ElementsAre(Pair("operator ()", "WlanOpenHandle failed with error: 1062"),
                            Pair("WifiSsid", "WlanEnumInterfaces failed with error: 1247"),
                            Pair("WifiSsid", "WlanQueryInterface failed with error: 5023")));
  }
  {
    // The host: without a wireless stack the WLAN service is missing, logged once; with one and no
    // connected interface nothing is logged.
    TempMachineRoot root;
    base::MultiInst::Instance().Init(u"Tessaro");
    // The "host" mark patches nothing, so the child sees the host's real WLAN state.
    testing_support::ProgramRun run = testing_support::RunTestInChild("WifiSsid.LogsFailures", "host");
    ASSERT_EQ(run.exit_code, 0) << run.out;
    std::vector<std::pair<std::string, std::string>> lines = testing_support::ReadLogLines();
    // The host may log either nothing or the one missing-service line; any other line fails.
    if (!lines.empty()) {
      EXPECT_THAT(lines, ElementsAre(Pair("operator ()", "WlanOpenHandle failed with error: 1062")));
    }
  }
}

TEST(GetWifiSsidText, HostWithoutConnectedWirelessGivesNoName) {
  TempMachineRoot root;
  std::error_code ec;
  bool wireless = false;
  // A directory under /sys/class/net with a wireless or phy80211 entry marks that interface as
  // wireless; a folder that cannot be listed counts as none.
  for (const auto& entry : std::filesystem::directory_iterator("/sys/class/net", ec)) {
    wireless = wireless || std::filesystem::exists(entry.path() / "wireless") || std::filesystem::exists(entry.path() / "phy80211");
  }
  if (wireless) GTEST_SKIP() << "this host has a wireless interface";
  // With no wireless interface on the host, the name is empty.
  EXPECT_EQ(GetWifiSsidText(), "");
}

}  // namespace

}  // namespace common
