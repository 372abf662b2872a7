// The app-detail queries against the stand-in service: the raw answer for start-up, and the parsed
// detail behind its memory cache and its stored copy in Configs.db.
#include "src/tool/app_info_fetcher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "base/product_env.h"
#include "common/product_places.h"
#include "platform/core/win_path.h"
#include "src/store/config_table.h"
#include "tests/support/devserver.h"
#include "tests/support/event_log.h"

namespace tool {

namespace {

using nlohmann::json;

constexpr char kAppDetailPath[] = "/v3/vezk_get_app_detail";
constexpr char kPackage[] = "com.example.game";
constexpr char kFallbackAgent[] = "velmora_install";
constexpr char kStoredKey[] = "velmora.com.example.game.fetcher.cache.app_detail";

json GameDetail() {
  return {{"pkg_name", kPackage}, {"app_name", "Game"}, {"icon", "https://cdn/i.png"}, {"downloader_icon", "https://cdn/d.png"},
          {"game_type", 2},       {"size", "1.2 GB"}};
}

// An answer naming the package with `detail`.
std::string AnswerWith(const json& detail) {
  return json{{"code", 0}, {"data", {{"apps", {{kPackage, detail}}}}}}.dump();
}

class AppDetailQueries : public ::testing::Test {
 protected:
  AppDetailQueries() {
    base::MultiInst::Instance().Init(u"Tessaro");
    testing_support::EnableEventLog(root_);
    ResetAppDetailCacheForTesting();
  }

  static json Config() { return {{"app_details", {{kPackage, GameDetail()}}}}; }

  std::optional<config_table::ConfigItem> StoredRow() {
    config_table::ConfigTable table(platform::winpath::Join(common::GetDbFolder(), u"Configs.db"));
    return table.Get(kStoredKey);
  }

  testing_support::TempMachineRoot root_;
  testing_support::Devserver server_{root_, Config()};
};

TEST_F(AppDetailQueries, RequestAppInfoGivesDataInTheServicesOrder) {
  ASSERT_TRUE(server_.ready());
  // Members and apps out of byte order: the text keeps the order the service wrote.
  const std::string data = R"({"apps":{"z.second":{"b":1,"a":2},"a.first":{}},"extra":0})";
  ASSERT_TRUE(server_.AddFault(
      {{"path", kAppDetailPath}, {"times", 1}, {"status", 200}, {"body", R"({"code":0,"data":)" + data + "}"}}));
  EXPECT_EQ(RequestAppInfo(kPackage), data);
  const json requests = server_.RequestsTo(kAppDetailPath);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["verdict"], "ok");
  EXPECT_EQ(json::parse(requests[0]["body"].get<std::string>())["pkg_name"], kPackage);

  // Unfaulted, the stand-in checks the request's shape and answers with the configured app.
  EXPECT_EQ(json::parse(*RequestAppInfo(kPackage))["apps"][kPackage], GameDetail());
}

TEST_F(AppDetailQueries, RequestAppInfoAcceptsOnlyANumericZeroCode) {
  ASSERT_TRUE(server_.ready());
  struct Case {
    const char* body;
    std::optional<std::string> expected;
  } cases[] = {
      {R"({"code":0,"data":{}})", "{}"},
      {R"({"code":0.0,"data":[1]})", "[1]"},
      {R"({"code":"0","data":{}})", std::nullopt},
      {R"({"code":1,"data":{}})", std::nullopt},
      {R"({"data":{}})", std::nullopt},
      {R"({"code":0})", std::nullopt},
      {R"([0])", std::nullopt},
      {"not json", std::nullopt},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(server_.AddFault({{"path", kAppDetailPath}, {"times", 1}, {"status", 200}, {"body", c.body}}));
    EXPECT_EQ(RequestAppInfo(kPackage), c.expected) << c.body;
  }
}

TEST_F(AppDetailQueries, RequestAppInfoFallsBackOnceWhenLibcurlIsRefused) {
  ASSERT_TRUE(server_.ready());
  ASSERT_TRUE(server_.AddFault({{"path", kAppDetailPath}, {"status", 403}, {"unless_user_agent", kFallbackAgent}}));
  const std::optional<std::string> data = RequestAppInfo(kPackage);
  ASSERT_TRUE(data);
  EXPECT_EQ(json::parse(*data)["apps"][kPackage]["app_name"], "Game");
  const json requests = server_.RequestsTo(kAppDetailPath);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1]["headers"]["user-agent"], kFallbackAgent);

  // Both refused: nothing, and no error event of its own.
  ASSERT_TRUE(server_.AddFault({{"path", kAppDetailPath}, {"status", 502}}));
  EXPECT_FALSE(RequestAppInfo(kPackage));
  for (const auto& event : testing_support::ReadEventLog()) EXPECT_EQ(event.event, "cgi_monitor");
}

// Start-up waits for this query before the window opens: a service that takes the request and
// never answers costs one request on each stack, each given up after about 2 s, not the fallback
// stack's three attempts of its own query limit.
TEST_F(AppDetailQueries, RequestAppInfoGivesUpWithinSecondsOnAServiceThatNeverAnswers) {
  ASSERT_TRUE(server_.ready());
  ASSERT_TRUE(server_.AddFault({{"path", kAppDetailPath}, {"delay_ms", 600000}}));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(RequestAppInfo(kPackage));
  const auto took = std::chrono::steady_clock::now() - start;
  // About 4 s; the limit is far above that for a loaded machine, and below one 30 s attempt.
  EXPECT_LT(took, std::chrono::seconds(20)) << std::chrono::duration_cast<std::chrono::seconds>(took).count() << " s";
  EXPECT_LE(server_.Stats()["in_progress"].get<int>(), 2) << "one request of each stack";
}

TEST_F(AppDetailQueries, GetAppDetailStoresTheAnswerAndServesTheCopyWhenTheServiceHasNone) {
  ASSERT_TRUE(server_.ready());
  const std::optional<data::AppDetail> detail = GetAppDetail(kPackage);
  ASSERT_TRUE(detail);
  EXPECT_EQ(detail->app_name, "Game");
  EXPECT_EQ(detail->game_type, 2);
  EXPECT_EQ(detail->size, "1.2 GB");
  EXPECT_FALSE(detail->developer);
  const std::optional<config_table::ConfigItem> row = StoredRow();
  ASSERT_TRUE(row);
  EXPECT_EQ(json::parse(row->value), GameDetail());
  EXPECT_FALSE(row->encrypt);
  EXPECT_EQ(row->json_data, "");

  // Served from memory: no further request, even with the service gone.
  EXPECT_EQ(server_.RequestsTo(kAppDetailPath).size(), 1u);
  ASSERT_EQ(server_.Stop(), 0);
  EXPECT_EQ(GetAppDetail(kPackage), detail);
}

TEST_F(AppDetailQueries, AnUnusableAnswerFallsBackToTheStoredCopy) {
  ASSERT_TRUE(server_.ready());
  ASSERT_TRUE(GetAppDetail(kPackage));  // stored
  json numeric_size = GameDetail();
  numeric_size["size"] = 12;
  json without_icon = GameDetail();
  without_icon.erase("icon");
  struct Case {
    const char* name;
    std::string body;
  } cases[] = {
      {"no apps", json{{"code", 0}, {"data", {{"apps", json::object()}}}}.dump()},
      {"numeric size", AnswerWith(numeric_size)},
      {"missing member", AnswerWith(without_icon)},
      {"apps as an array", json{{"code", 0}, {"data", {{"apps", json::array()}}}}.dump()},
      {"not json", "<html>"},
  };
  for (const Case& c : cases) {
    ResetAppDetailCacheForTesting();
    ASSERT_TRUE(server_.AddFault({{"path", kAppDetailPath}, {"times", 1}, {"status", 200}, {"body", c.body}}));
    EXPECT_EQ(GetAppDetail(kPackage), GameDetail().get<data::AppDetail>()) << c.name;
  }
  // The copy did not go into memory: the next call asks again.
  const size_t asked = server_.RequestsTo(kAppDetailPath).size();
  ASSERT_TRUE(server_.AddFault({{"path", kAppDetailPath}, {"times", 1}, {"status", 200}, {"body", cases[0].body}}));
  EXPECT_TRUE(GetAppDetail(kPackage));
  EXPECT_EQ(server_.RequestsTo(kAppDetailPath).size(), asked + 1);
}

TEST_F(AppDetailQueries, NoAnswerGivesNothingDespiteTheStoredCopy) {
  ASSERT_TRUE(server_.ready());
  ASSERT_TRUE(GetAppDetail(kPackage));
  ResetAppDetailCacheForTesting();
  ASSERT_TRUE(server_.AddFault({{"path", kAppDetailPath}, {"times", 1}, {"status", 503}}));
  EXPECT_FALSE(GetAppDetail(kPackage));
  // No fallback client for the detail.
  EXPECT_EQ(server_.RequestsTo(kAppDetailPath).size(), 2u);
  EXPECT_FALSE(GetAppDetail(""));
}

TEST_F(AppDetailQueries, AnUnknownPackageWithoutCopyGivesNothing) {
  ASSERT_TRUE(server_.ready());
  EXPECT_FALSE(GetAppDetail("com.example.other"));
  EXPECT_EQ(server_.RequestsTo(kAppDetailPath).size(), 1u);
}

TEST(AppDetailJson, OptionalMembersRoundTripOnlyWhenSet) {
  const json minimal = {{"pkg_name", "p"}, {"app_name", "a"}, {"icon", "i"}, {"downloader_icon", "d"}, {"game_type", 3.9}};
  const data::AppDetail detail = minimal.get<data::AppDetail>();
  EXPECT_EQ(detail.game_type, 3);
  EXPECT_FALSE(detail.developer || detail.size || detail.editor_intro);
  EXPECT_EQ(json(detail), json({{"pkg_name", "p"}, {"app_name", "a"}, {"icon", "i"}, {"downloader_icon", "d"}, {"game_type", 3}}));
  json with_developer = minimal;
  with_developer["developer"] = "dev";
  EXPECT_EQ(json(with_developer.get<data::AppDetail>())["developer"], "dev");
  with_developer["developer"] = 1;
  EXPECT_THROW(with_developer.get<data::AppDetail>(), json::type_error);
}

}  // namespace

}  // namespace tool
