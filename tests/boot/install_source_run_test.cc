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
  testing_support::Devserver server(root, {{"install_sources", {{"TessaroInstaller", config}}}});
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

  const auto monitored = EventsNamed("cgi_monitor");
  ASSERT_EQ(monitored.size(), 1u);
  EXPECT_EQ(monitored[0].params.at("cgi_request_url"), server.ProductionUrl("/v3/pczqv_get_install_source"));
  EXPECT_EQ(monitored[0].params.at("cgi_request_result"), "0");
}

}  // namespace
