/*
 * Checks InstallerAppInstallState's JSON mapping: which keys a new record writes, that optional
 * members appear only when set and keep their JSON types, and that writing then reading gives
 * identical JSON. JSON keys differ from member names, such as actual_pkgname written as
 * actualPkgname. The required members, lengths and percent included, are strings. gameType and
 * installing_market are optional yet start with values, so a new record writes them, and reading
 * data without them gives those same values.
 */
#include "common/data/installer_app_install_state.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/data/json_text.h"

namespace common {

namespace {

using json = nlohmann::json;

TEST(InstallerAppInstallStateJson, ANewRecordWritesTheRequiredKeysPlusItsTwoPresentDefaults) {
  // There are ten keys: the eight required ones plus gameType and installing_market, whose
  // defaults of 0 and false are present.
  EXPECT_EQ(data::ToCompactText(json(InstallerAppInstallState{})),
            R"({"actualPkgname":"","completedLength":"","downloadSpeed":"","engineProgress":false,"gameType":0,)"
            R"("installing_market":false,"percent":"","pkgname":"","status":"","totalLength":""})");
}

TEST(InstallerAppInstallStateJson, OptionalKeysAreWrittenOnlyWhenCarriedWithTheirTypes) {
  InstallerAppInstallState state;
  state.pkgname = "com.example.game";
  state.status = "Installing";
  state.percent = "0.532100";
  state.engine_progress = true;
  // Resetting the two members that start with values removes their keys from the output.
  state.game_type.reset();
  state.installing_market.reset();
  state.engine_name = "E";
  state.last_modify_utc_ms = 1711548309042ull;
  state.source = "sdk";
  state.code = -3;
  state.notify_source = 2;
  state.recommend_id = "rid";
  state.progress_info = ProgressInfo{0.5f, 10, 20, 30};
  state.first_launch = true;
  state.applet_report_info = AppletReportInfo{};
  state.applet_report_info->appname = "app";
  state.applet_report_info->is_plgamead = 1;
  state.from_source = "store";
  state.listening_source = std::vector<std::string>{"sdk"};

  const json written = state;
  EXPECT_FALSE(written.contains("gameType"));
  EXPECT_FALSE(written.contains("installing_market"));
  // The output has 8 required keys plus the 11 optional members set above. gameType and
  // installing_market no longer appear.
  EXPECT_EQ(written.size(), 8u + 11u);
  EXPECT_EQ(written.at("engineProgress"), true);
  EXPECT_TRUE(written.at("last_modify_utc_ms").is_number_unsigned());
  // last_modify_utc_ms is written as an unsigned JSON number, not a signed one.
  EXPECT_EQ(written.at("last_modify_utc_ms"), 1711548309042ull);
  EXPECT_EQ(written.at("code"), -3);
  EXPECT_EQ(written.at("notify_source"), 2);
  EXPECT_EQ(written.at("progress_info"),
            json({{"percent", 0.5}, {"completed_length", 10}, {"total_length", 20}, {"download_speed", 30}}));
  // 0.5f is exact in binary, so it equals 0.5 and stays a float JSON number rather than an
  // integer.
  EXPECT_TRUE(written.at("progress_info").at("percent").is_number_float());
  // A default AppletReportInfo with two members set writes only those two keys.
  EXPECT_EQ(written.at("applet_report_info"), json({{"appname", "app"}, {"is_plgamead", 1}}));
  EXPECT_EQ(written.at("listening_source"), json::array({"sdk"}));
  EXPECT_EQ(written.at("first_launch"), true);
  for (const char* key : {"engine_name", "source", "recommend_id", "from_source"}) {
    EXPECT_TRUE(written.at(key).is_string()) << key;
  }
}

TEST(InstallerAppInstallStateJson, WhatIsWrittenReadsBackTheSame) {
  InstallerAppInstallState state;
  state.pkgname = "com.example.game";
  state.actual_pkgname = "com.example.real";
  state.percent = "0.5";
  state.status = "active";
  state.completed_length = "1";
  state.total_length = "2";
  state.download_speed = "3";
  state.engine_progress = true;
  state.engine_name = "E";
  state.game_type = 4;
  state.installing_market = true;
  state.last_modify_utc_ms = 1711548309042ull;
  state.source = "sdk";
  state.code = 50000003;
  state.notify_source = 2;
  state.recommend_id = "rid";
  state.progress_info = ProgressInfo{0.25f, 10, 20, 30};
  state.first_launch = false;
  state.applet_report_info = AppletReportInfo{"f", "i", "p", "s", "c", 1, "a"};
  state.from_source = "store";
  state.listening_source = std::vector<std::string>{"sdk", "other"};
  const json written = state;
  // Reading the JSON into the struct and writing it again gives JSON identical to the first write.
  EXPECT_EQ(json(written.get<InstallerAppInstallState>()), written);

  // A new record's two present defaults stay when the data leaves them out.
  json required = written;
  for (const char* key : {"engine_name", "gameType", "installing_market", "last_modify_utc_ms", "source", "code",
                          "notify_source", "recommend_id", "progress_info", "first_launch", "applet_report_info",
                          "from_source", "listening_source"}) {
    required.erase(key);
  }
  // Only the eight required keys are left to read.
  const auto read = required.get<InstallerAppInstallState>();
  EXPECT_EQ(read.game_type, 0);
  EXPECT_EQ(read.installing_market, false);
  // The other optional members read back as empty when their keys are absent.
  EXPECT_FALSE(read.engine_name || read.code || read.progress_info || read.listening_source);
}

}  // namespace

}  // namespace common
