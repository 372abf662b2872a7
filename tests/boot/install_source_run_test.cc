// The installer takes its install configuration from the install-source service.
#include <gtest/gtest.h>

#include "tests/boot/installer_run.h"
#include "tests/support/devserver.h"

using namespace boot_test;
using nlohmann::json;
using platform::Hive;

namespace {

constexpr char16_t kProductKey[] = u"SOFTWARE\\Quillon\\Tessaro";

TEST(InstallSourceRun, SilentRunUsesTheAnswerForItsExecutableStem) {
  testing_support::TempMachineRoot root;
  PrepareMachine(root);
  const json config = {{"channel_id", 3001}, {"app_id", "com.example.game"}, {"install_mode", 2}};
  // The service also knows the app the answer names, as start-up asks for its details.
  const json detail = {{"pkg_name", "com.example.game"}, {"app_name", "Example Game"}, {"icon", "https://cdn/i.png"},
                       {"downloader_icon", "https://cdn/d.png"}, {"game_type", 1}};
  testing_support::Devserver server(
      root, {{"install_sources", {{"TessaroInstaller", config}}}, {"app_details", {{"com.example.game", detail}}}});
  ASSERT_TRUE(server.ready());

  ASSERT_EQ(RunInstaller({"--mode", "2"}), 0);

  json requests = server.RequestsTo("/v3/pczqv_get_install_source");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["body"], R"({"source_id":"TessaroInstaller"})");
  EXPECT_EQ(requests[0]["verdict"], "ok");
  const std::string recorded =
      platform::Utf16ToUtf8(reg::GetString(Hive::kLocalMachine, kProductKey, u"InstallSource", u""));
  EXPECT_EQ(json::parse(recorded, nullptr, false), config) << recorded;
  EXPECT_EQ(reg::GetQword(Hive::kLocalMachine, kProductKey, u"ChannelId", 0), 3001u);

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
}

}  // namespace
