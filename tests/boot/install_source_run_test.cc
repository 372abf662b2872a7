// The installer takes its install configuration from the install-source service.
#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>
#include <nlohmann/json.hpp>

#include "base/product_env.h"
#include "report_sdk/report/analytics_settings.h"
#include "tests/boot/installer_run.h"
#include "tests/support/devserver.h"

using nlohmann::json;
using platform::Hive;

namespace boot {

using namespace boot_test;

namespace {

// An event as the event log, the analytics endpoint and the event queue all tell it: its code and,
// for a request's monitor, the request's address.
using EventName = std::pair<std::string, std::string>;

EventName NameOf(const std::string& code, const std::map<std::string, std::string>& params) {
  auto url = params.find("cgi_request_url");
  return {code, url == params.end() ? std::string() : url->second};
}

// How often each event reached the analytics client: delivered to the endpoint, or still waiting in
// the event queue for the next run. An event is counted once by its log id: a delivery whose row the
// stop had no time to delete is both, and is sent again by the next run.
std::map<EventName, int> ReachedTheClient(const testing_support::Devserver& server) {
  std::map<std::string, EventName> by_log_id;
  for (const json& event : server.AnalyticsEvents()) {
    by_log_id[event.value("log_id", "")] =
        NameOf(event["event_code"], event["params"].get<std::map<std::string, std::string>>());
  }
  base::MultiInst::Instance().Init(u"Tessaro");
  auto folder = platform::ToHostPath(base::MultiInst::Instance().GetDataSubDir(base::kDataDb, false));
  const std::filesystem::path file = *folder / ("sc_" + report_sdk::SignetConfigFromSettings().app_key + "_0e.db");
  if (std::filesystem::exists(file)) {
    SQLite::Database db(file.string(), SQLite::OPEN_READONLY, 5000);
    SQLite::Statement rows(db, "SELECT event_code, event_content FROM signet_events");
    while (rows.executeStep()) {
      const auto params = json::parse(rows.getColumn(1).getString()).get<std::map<std::string, std::string>>();
      by_log_id[params.at("log_id")] = NameOf(rows.getColumn(0).getString(), params);
    }
  }
  std::map<EventName, int> reached;
  for (const auto& [log_id, name] : by_log_id) ++reached[name];
  return reached;
}

// Silent by the option, or by the answer alone: a run that names no mode takes the answer's, and
// installs silently even where no display answers.
TEST(InstallSourceRun, SilentRunUsesTheAnswerForItsExecutableStem) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> env;
  } cases[] = {
      {"silent by the option", {"--mode", "2"}, {}},
      {"silent by the answer, no display", {}, {"DISPLAY=", "WAYLAND_DISPLAY="}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::TempMachineRoot root;
    PrepareMachine(root);
    const json config = {{"channel_id", 3001}, {"app_id", "com.example.game"}, {"install_mode", 2}};
    // The service also knows the app the answer names, as start-up asks for its details.
    const json detail = {{"pkg_name", "com.example.game"}, {"app_name", "Example Game"}, {"icon", "https://cdn/i.png"},
                         {"downloader_icon", "https://cdn/d.png"}, {"game_type", 1}};
    testing_support::Devserver server(
        root, {{"install_sources", {{"TessaroInstaller", config}}}, {"app_details", {{"com.example.game", detail}}}});
    ASSERT_TRUE(server.ready());

    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--install-action", "3"});
    const testing_support::ProgramRun run =
        testing_support::RunProgram(testing_support::BinPath("TessaroInstaller"), args, c.env,
                                    testing_support::ChildStderr::kCapture, std::chrono::seconds(30));
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_NE(ReadInstallerLog().find("[WinMain]: Installed with silent mode"), std::string::npos);

    json requests = server.RequestsTo("/v3/pczqv_get_install_source");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["body"], R"({"source_id":"TessaroInstaller"})");
    EXPECT_EQ(requests[0]["verdict"], "ok");
    const std::string recorded =
        platform::Utf16ToUtf8(base::reg::GetString(Hive::kLocalMachine, kProductKey, u"InstallSource", u""));
    EXPECT_EQ(json::parse(recorded, nullptr, false), config) << recorded;
    EXPECT_EQ(base::reg::GetQword(Hive::kLocalMachine, kProductKey, u"ChannelId", 0), 3001u);

    // The app-detail query follows, for the app the answer named.
    requests = server.RequestsTo("/v3/vezk_get_app_detail");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["verdict"], "ok");
    EXPECT_EQ(json::parse(requests[0]["body"].get<std::string>())["pkg_name"], "com.example.game");
    EXPECT_NE(ReadInstallerLog().find(R"("app_name":"Example Game")"), std::string::npos);

    const auto monitored = EventsNamed("cgi_monitor");
    ASSERT_EQ(monitored.size(), 2u);
    EXPECT_EQ(monitored[0].params.at("cgi_request_url"), server.ProductionUrl("/v3/pczqv_get_install_source"));
    EXPECT_EQ(monitored[0].params.at("cgi_request_result"), "0");
    EXPECT_EQ(monitored[1].params.at("cgi_request_url"), server.ProductionUrl("/v3/vezk_get_app_detail"));
    EXPECT_EQ(monitored[1].params.at("cgi_request_result"), "0");

    // Every event of the run reached the analytics client, those of start-up's queries before
    // reporting started among them.
    std::map<EventName, int> logged;
    for (const auto& event : testing_support::ReadEventLog()) ++logged[NameOf(event.event, event.params)];
    EXPECT_EQ(ReachedTheClient(server), logged);
  }
}

}  // namespace

}  // namespace boot
