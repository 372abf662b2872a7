// Every event function of the installer, run in the reporter's test program against the stand-in:
// what the analytics endpoint received, event by event, with the common installer parameters and
// the machine's parameters.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/report/stand_in_run.h"

namespace report {

namespace {

using report_test::Json;
using Params = std::map<std::string, std::string>;

// Matches and the common-parameter loop only check that a key with this expected value is present;
// they never compare its value.
constexpr char kAny[] = "*";  // a value that depends on the moment

// One event the endpoint should receive, identified by its event_code.
struct Expected {
  std::string event;
  Params own;  // the event's own keys; kAny matches any value
};

// A probe step and the events it should cause; a step may cause none, as "sdk-ui" and
// "card-end:none_card:1" do.
struct StepCase {
  std::string step;
  std::vector<Expected> events;
};

// Page id of the window; sdk selects the SDK's variant.
const char* Page(bool sdk) { return sdk ? "popup_sdk_install" : "popup_install"; }

// begin selects nv_imp, otherwise nv_imp_end. std::map::insert does not overwrite, so a page, card
// or element id already in extra is kept.
Expected Exposure(bool begin, const std::string& card, const std::string& element, Params extra, bool sdk = false) {
  extra.insert({{"page_id", Page(sdk)}, {"card_id", card}, {"element_id", element}});
  return {begin ? "nv_imp" : "nv_imp_end", extra};
}

// Like Exposure, but the event is always nv_clck.
Expected Click(const std::string& card, const std::string& element, Params extra, bool sdk = false) {
  extra.insert({{"page_id", Page(sdk)}, {"card_id", card}, {"element_id", element}});
  return {"nv_clck", extra};
}

// The probe's error code is 2; the end of an installing-card exposure adds it and the duration.
const Params kInstallingEnd{{"error_code", "2"}, {"duration_time", kAny}};
// Union of two parameter sets in which a wins on a shared key, because insert leaves existing keys
// alone. For example, With(kLegacy0, kInstallingEnd) gives legacy=0, error_code=2 and
// duration_time=kAny.
Params With(Params a, const Params& b) {
  a.insert(b.begin(), b.end());
  return a;
}
const Params kLegacy0{{"legacy", "0"}}, kLegacy1{{"legacy", "1"}};
// Own keys of the tip and dialog cards opened over the installing card.
const Params kBox{{"source_card_id", "installing_card"}, {"error_code", "2"}};

// Built once, on the first call. The test sends the steps in this order and expects the
// concatenation of all their events.
const std::vector<StepCase>& Cases() {
  static const std::vector<StepCase> cases = {
      {"stage", {{"installer_stage", {{"state", "3"}, {"begin", "0"}, {"type", "1"}, {"duration", "1500"}, {"error_code", "5"}}}}},
      {"error",
       {{"nv_error",
         {{"error_code", "7"}, {"detail_code_0", "1"}, {"detail_code_1", "-2"}, {"detail_code_2", "0"}, {"detail_code_3", "0"},
          {"error_message", "http://127.0.0.1/pkg.7z"}, {"error_message_1", "0123abcd"}, {"error_message_2", ""}}}}},
      // The caller's disk strategy stands over the common one.
      {"disk-confirm", {{"installer_disk_confirm", {{"disk_id", "D"}, {"disk_strategy", "chosen"}}}}},
      {"launch-store", {{"installer_launch_store", {{"result", "1"}, {"protocol", "tessaro://install"}}}}},
      {"install-to-disk",
       {{"install_to_disk_event",
         {{"drive_letter", "D"}, {"is_ssd", "1"}, {"is_current_disk_content_sufficient", "0"},
          {"is_recommended_drive_letter", "1"}, {"pkgname", "com.example.game"}, {"drive_current_storage", "120"}}}}},
      {"download-complete", {{"installer_download_complete", {{"error_code", "2"}, {"duration_time", "9000"}}}}},
      {"install-complete", {{"installer_install_complete", {{"error_code", "0"}, {"duration_time", "12000"}}}}},
      {"start-card:1:1",
       {Exposure(true, "install_start_card", "close_btn", kLegacy1), Exposure(true, "install_start_card", "mini_btn", kLegacy1),
        Exposure(true, "install_start_card", "install_btn", kLegacy1),
        Exposure(true, "install_start_card", "authorize_option", With(kLegacy1, {{"setup", "disable"}})),
        Exposure(true, "install_start_card", "terms_label", kLegacy1),
        Exposure(true, "install_start_card", "expand_btn", kLegacy1)}},
      // The probe's configuration turns the desktop link off.
      {"custom-card:0",
       {Exposure(false, "custom_install_card", "browse_btn", {}),
        Exposure(false, "custom_install_card", "start_menu_option", {{"setup", "enable"}}),
        Exposure(false, "custom_install_card", "desktop_link_option", {{"setup", "disable"}}),
        Exposure(false, "custom_install_card", "auto_start_option", {{"setup", "enable"}})}},
      {"installing-card:1",
       {Exposure(true, "installing_card", "close_btn", kLegacy0), Exposure(true, "installing_card", "mini_btn", kLegacy0),
        Exposure(true, "installing_card", "feedback_icon", {}), Exposure(true, "installing_card", "feedback_label", {})}},
      {"installing-card:0",
       {Exposure(false, "installing_card", "close_btn", With(kLegacy0, kInstallingEnd)),
        Exposure(false, "installing_card", "mini_btn", With(kLegacy0, kInstallingEnd)),
        Exposure(false, "installing_card", "feedback_icon", kInstallingEnd),
        Exposure(false, "installing_card", "feedback_label", kInstallingEnd)}},
      {"complete-card:1:0",
       {Exposure(true, "install_complete_card", "close_btn", kLegacy0), Exposure(true, "install_complete_card", "mini_btn", kLegacy0),
        Exposure(true, "install_complete_card", "complete_btn", kLegacy0)}},
      {"card-end:install_complete_card:1",
       {Exposure(false, "install_complete_card", "close_btn", kLegacy1),
        Exposure(false, "install_complete_card", "mini_btn", kLegacy1),
        Exposure(false, "install_complete_card", "complete_btn", kLegacy1)}},
      {"card-end:none_card:1", {}},
      {"tip:1:install_feedback_tip_card:installing_card",
       {Exposure(true, "install_feedback_tip_card", "close_btn", kBox), Exposure(true, "install_feedback_tip_card", "joinkx_btn", kBox),
        Exposure(true, "install_feedback_tip_card", "forum_btn", kBox)}},
      {"tip:0:quit_install_card:installing_card",
       {Exposure(false, "quit_install_card", "close_btn", kBox), Exposure(false, "quit_install_card", "confirm_btn", kBox),
        Exposure(false, "quit_install_card", "cancel_btn", kBox), Exposure(false, "quit_install_card", "feedback_label", kBox),
        Exposure(false, "quit_install_card", "feedback_icon", kBox)}},
      {"click:install_start_card:install_btn", {Click("install_start_card", "install_btn", {})}},
      {"click-legacy:install_complete_card:complete_btn:1", {Click("install_complete_card", "complete_btn", kLegacy1)}},
      {"dialog-click:quit_install_card:installing_card:confirm_btn",
       {Click("quit_install_card", "confirm_btn", With(kBox, {{"duration_time", kAny}}))}},
      {"dialog-click:quit_install_card:installing_card:cancel_btn", {Click("quit_install_card", "cancel_btn", kBox)}},
      // The SDK's window variant from here on.
      {"sdk-ui", {}},
      {"sdk-start-card:1",
       {Exposure(false, "install_start_card", "install_btn", kLegacy1, true),
        Exposure(false, "install_start_card", "cancel_btn", kLegacy1, true),
        Exposure(false, "install_start_card", "authorize_option", With(kLegacy1, {{"setup", "disable"}}), true),
        Exposure(false, "install_start_card", "terms_label", kLegacy1, true),
        Exposure(false, "install_start_card", "close_btn", kLegacy1, true)}},
      {"card-end:installing_card:0",
       {Exposure(false, "installing_card", "none_element", kInstallingEnd, true),
        Exposure(false, "installing_card", "close_btn", kInstallingEnd, true)}},
      {"card-end:custom_install_card:0", {}},
      {"click:install_start_card:close_btn", {Click("install_start_card", "close_btn", {}, true)}},
  };
  // A reference to the function-local static, which lives to the end of the program, so callers
  // may keep it.
  return cases;
}

// The common installer parameters, as the probe's configuration gives them.
const Params kCommon{{"appid", "com.example.game"}, {"apptype", "2"},      {"channel_id", "3001"},
                     {"build_id", "77"},            {"installer_version", kAny}, {"from_source", R"({"channel_id":3001})"},
                     {"new_install", "1"},          {"exp_id", ""},        {"sdk_product", "Tarnvik"},
                     {"engine_type", "3"},          {"brand_code", "0"},   {"disk_strategy", "-1"},
                     {"is_relate_engine", "0"},     {"is_request_envtest", "1"}, {"is_show_progress", "1"},
                     {"from", "9"},                 {"is_update", "1"}};

// The machine's fixed parameters and per-event getters: present in every event.
const std::vector<std::string> kMachineKeys = {
    "architecture", "architecture_machine", "biz_id", "cpu_core_number", "logic_cpu_core_number",
    "windows_manufacturer", "vezk_guid", "locale", "system_type", "system_version", "physical_memory", "session_id",
    "install_source", "cpu_vendor", "cpu_model", "laptop", "ac_status", "opengl_demo_enable", "image_type",
    "win_oaid", "mobile_oaid", "pc_oaid", "pc_old_oaid", "orbitto_version", "main_version", "udex_version",
    "applet_version", "velmora_version", "image_version", "client_type", "hyperv_enable", "vt_enable",
    "media_channel", "dpi", "screen_inch", "resolution", "imei", "login_openid", "login_type", "region",
    "memory_avail_phys", "graphics_type", "graphics_vendor", "opengl_version", "graphics_driver_version",
    "graphics_driver_publish_date", "graphics_card_count", "second_graphics_type", "second_graphics_vendor",
    "second_graphics_driver_version", "second_graphics_driver_publish_date", "vdi_disc_type", "vdi_disk_bus_type",
    "cpu_special_instruction", "security_software_type", "v36", "guid", "zuno40", "zuno32", "is_system_tray_mode",
    "image_boot_count", "virtual_engine_type", "wifi"};

// Every key that is some event's own: an event must have exactly the expected ones among them.
std::set<std::string> OwnKeyUniverse() {
  std::set<std::string> keys;
  for (const StepCase& c : Cases()) {
    for (const Expected& e : c.events) {
      for (const auto& [key, value] : e.own) {
        // Common keys are left out: every event carries them, so they cannot tell one event from
        // another. disk_strategy, which disk-confirm sets itself, is one of these.
        if (!kCommon.contains(key)) keys.insert(key);
      }
    }
  }
  return keys;
}

// The received event matches when its event_code is the expected one and, over every key in
// universe, the expected event's own keys are present with the wanted value and all the other keys
// are absent. Common and machine keys lie outside universe and are not looked at here.
bool Matches(const Expected& expected, const Json& received, const std::set<std::string>& universe) {
  if (received.value("event_code", "") != expected.event) return false;
  const Json& params = received.at("params");
  for (const std::string& key : universe) {
    const auto want = expected.own.find(key);
    // A key that belongs to some other event must not appear in this one.
    if (want == expected.own.end()) {
      if (params.contains(key) && !kCommon.contains(key)) return false;
      continue;
    }
    if (!params.contains(key)) return false;
    // Values are compared as strings; nlohmann's get<std::string> throws type_error on a value
    // that is not a string.
    if (want->second != kAny && params.at(key).get<std::string>() != want->second) return false;
  }
  return true;
}

TEST(InstallerEvents, EveryEventArrivesWithItsOwnKeysTheCommonParametersAndTheMachines) {
  testing_support::TempMachineRoot root;
  testing_support::Devserver server(root);
  ASSERT_TRUE(server.ready());
  std::vector<std::string> steps;
  std::vector<Expected> expected;
  for (const StepCase& c : Cases()) {
    steps.push_back(c.step);
    expected.insert(expected.end(), c.events.begin(), c.events.end());
  }
  // After the last case the probe waits for the transport to stop and then shuts down, so it
  // exits.
  steps.push_back("wait-stop");
  steps.push_back("shutdown");
  // A single probe process runs every step, in table order.
  auto probe = report_test::StartProbe(steps);
  ASSERT_TRUE(probe);
  // Waits until the server holds as many events as expected; the probe is released only after
  // that.
  std::vector<Json> received = report_test::WaitForEvents(server, expected.size());
  report_test::ReleaseProbe(root);
  ASSERT_EQ(probe->Wait(60000), 0);
  // Read again after the probe exits, so the size check also catches any event sent during
  // shutdown.
  received = server.AnalyticsEvents();  // and nothing more came with the shutdown
  ASSERT_EQ(received.size(), expected.size());

  // The transport's upload threads may deliver in any order: each expected event takes one match.
  const std::set<std::string> universe = OwnKeyUniverse();
  // Marks received events that are already matched, so two identical expectations need two
  // distinct events.
  std::vector<bool> taken(received.size(), false);
  for (const Expected& e : expected) {
    bool found = false;
    for (size_t i = 0; i < received.size() && !found; ++i) {
      // First fit: each expected event takes the first untaken received event it matches.
      if (!taken[i] && Matches(e, received[i], universe)) taken[i] = found = true;
    }
    // Converted only so the own keys can be printed when no match is found.
    Json own(e.own);
    EXPECT_TRUE(found) << e.event << " " << own.dump();
  }
  // Every received event, of any kind, must also carry all the common and machine parameters.
  for (const Json& event : received) {
    const Json& params = event.at("params");
    const std::string code = event.value("event_code", "");
    for (const auto& [key, value] : kCommon) {
      // disk-confirm's own disk_strategy ("chosen") stands over the common "-1", so this key is
      // neither required nor compared for that event.
      if (code == "installer_disk_confirm" && key == "disk_strategy") continue;
      ASSERT_TRUE(params.contains(key)) << code << " lacks " << key;
      // kAny values, such as installer_version, are only checked for presence.
      if (value != kAny) {
        EXPECT_EQ(params.at(key), value) << code << " " << key;
      }
    }
    for (const std::string& key : kMachineKeys) EXPECT_TRUE(params.contains(key)) << code << " lacks " << key;
    // These machine keys must be present and empty; "?" as the default makes a missing key fail
    // too.
    for (const char* empty : {"zuno40", "zuno32", "imei", "login_openid", "login_type"}) {
      EXPECT_EQ(params.value(empty, "?"), "") << code << " " << empty;
    }
    EXPECT_EQ(params.value("region", ""), "CN");
    // The two defaults differ, so two absent keys cannot pass as equal.
    EXPECT_EQ(params.value("vezk_guid", "a"), params.value("guid", "b"));
  }
  // The default of -1 makes a missing statistic fail rather than pass as zero.
  EXPECT_EQ(server.AnalyticsStats().value("duplicates", -1), 0);
}

}  // namespace

}  // namespace report
