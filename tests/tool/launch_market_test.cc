// The store hand-off: the four store URLs byte for byte, values from outside kept inside their own
// parameter, and the delivery to a running store (packet 10003) or to a store started with the URL.
#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "base/product_env.h"
#include "base/registry.h"
#include "ipc/ipc_context.h"
#include "ipc/ipc_ids.h"
#include "platform/core/process_env.h"
#include "platform/process/process.h"
#include "src/config/url_query.h"
#include "src/tool/launch_market.h"
#include "tests/support/child_process.h"
#include "tests/support/json_lines.h"
#include "tests/support/program_standin.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_machine_root.h"

namespace tool {

namespace {

using json = nlohmann::json;

// The report_info value when the install source gives none and every flag is off: the three flag
// keys in sorted order, as percent-encoded JSON.
constexpr char kFlagsOff[] =
    "%7B%22is_relate_engine%22%3Afalse%2C%22is_request_envtest%22%3Afalse%2C%22is_show_progress%22%3Afalse%7D";

// Only the app id is set. The defaults give channel 2000, an empty install source and the pull-up
// type that the window-active case calls 1.
StoreUrlInputs Inputs() {
  StoreUrlInputs in;
  in.app_id = "com.example.game";
  return in;
}

// Turns each %XX into the byte with that hex value and copies everything else, so a%26b becomes
// a&b; a % in either of the last two places is copied as it is.
std::string PercentDecode(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

TEST(StoreUrls, ByteForByte) {
  StoreUrlInputs adapt = Inputs();
  // Gives the adapt URL an apk channel, and a report_info whose is_show_progress true and tag land
  // over the flags.
  adapt.install_source = R"({"extra_info":{"apk_channel":"ch_01"},"report_info":{"is_show_progress":true,"tag":"x"}})";
  adapt.flags.is_relate_engine = true;
  adapt.window_config = "cfg";
  // With store_installed set, the adapt URL carries is_new_install=false, while the untouched
  // inputs give true in the install URL.
  adapt.store_installed = true;
  StoreUrlInputs no_tray = Inputs();
  // Pull-up type 3 turns the window-active URL to silent=1 and tray=0.
  no_tray.pullup_type = 3;
  struct Case {
    const char* what;
    std::string url;
    std::string expected;
  } cases[] = {
      {"install app, empty install source: the extra info is made an object", InstallAppUrl(Inputs(), false),
       std::string("Tessaro://app/installAndNoticeDownloader?zqv_downloader_channel_id=2000&pkgname=com.example.game"
                   "&game_type=0&apk_channel=&silent=1&client_type=-1"
                   "&extra_info=%7B%22show_env_check%22%3Afalse%2C%22source%22%3A%22installer%22%7D&report_info=") +
           kFlagsOff + "&is_new_install=true"},
      {"adapt app: apk channel, report_info over the flags, app pull-up type unset gives 2",
       AdaptAppUrl(adapt),
       "Tessaro://app/callAppAutoAdaptiveEnv?zqv_downloader_channel_id=2000&pkgname=com.example.game&game_type=0"
       "&extra_info=%7B%22apk_channel%22%3A%22ch_01%22%2C%22source%22%3A%22installer%22%7D"
       "&report_info=%7B%22is_relate_engine%22%3Atrue%2C%22is_request_envtest%22%3Afalse%2C%22is_show_progress%22"
       "%3Atrue%2C%22tag%22%3A%22x%22%7D&silent=1&app_pullup_type=2&client_type=-1&window_config=cfg"
       "&is_new_install=false"},
      {"window active, pull-up type 1", WindowActiveUrl(Inputs()),
       std::string("Tessaro://client/windowActive?zqv_downloader_channel_id=2000&report_info=") + kFlagsOff +
           "&silent=0&client_type=-1&tray=1"},
      {"window active, pull-up type 3", WindowActiveUrl(no_tray),
       std::string("Tessaro://client/windowActive?zqv_downloader_channel_id=2000&report_info=") + kFlagsOff +
           "&silent=1&client_type=-1&tray=0"},
      {"device check: the flags alone, whatever report_info says", DeviceCheckUrl(adapt),
       "Tessaro://client/openDeviceCheck?isSdk=0&source=installer&pkgname=com.example.game&silent=1"
       "&report_info=%7B%22is_relate_engine%22%3Atrue%2C%22is_request_envtest%22%3Afalse%2C%22is_show_progress%22"
       "%3Afalse%7D"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.url, c.expected);
  }
}

// Each case changes the default inputs once, builds one URL and checks the decoded value of one
// parameter.
TEST(StoreUrls, ParametersThatFollowTheConfiguration) {
  struct Case {
    const char* what;
    std::function<void(StoreUrlInputs&)> change;
    std::function<std::string(const StoreUrlInputs&)> url;
    std::string key;
    std::string value;
  } cases[] = {
      {"adapt app silent for pull-up type 2", [](StoreUrlInputs& in) { in.pullup_type = 2; }, AdaptAppUrl, "silent", "1"},
      {"adapt app silent for show-progress", [](StoreUrlInputs& in) { in.flags.is_show_progress = true; }, AdaptAppUrl,
       "silent", "1"},
      {"adapt app not silent otherwise", [](StoreUrlInputs& in) { in.pullup_type = 3; }, AdaptAppUrl, "silent", "0"},
      {"adapt app: a set app pull-up type", [](StoreUrlInputs& in) { in.app_pullup_type = 0; }, AdaptAppUrl,
       "app_pullup_type", "0"},
      {"window active pull-up 2", [](StoreUrlInputs& in) { in.pullup_type = 2; }, WindowActiveUrl, "tray", "1"},
      {"install app: show_env_check true",
       [](StoreUrlInputs&) {}, [](const StoreUrlInputs& in) { return InstallAppUrl(in, true); }, "extra_info",
       R"({"show_env_check":true,"source":"installer"})"},
      {"install app: extra info that is no object is sent as it is",
       [](StoreUrlInputs& in) { in.install_source = R"({"extra_info":"plain"})"; },
       [](const StoreUrlInputs& in) { return InstallAppUrl(in, true); }, "extra_info", R"("plain")"},
      {"an install source that is not JSON counts as none", [](StoreUrlInputs& in) { in.install_source = "{nope"; },
       AdaptAppUrl, "extra_info", R"({"source":"installer"})"},
      {"report_info that is no object leaves the flags",
       [](StoreUrlInputs& in) { in.install_source = R"({"report_info":[1]})"; }, WindowActiveUrl, "report_info",
       R"({"is_relate_engine":false,"is_request_envtest":false,"is_show_progress":false})"},
      {"report_info merges nested objects",
       [](StoreUrlInputs& in) {
         // The nested object is kept whole, and its key a sorts ahead of the flag keys in
         // report_info.
         in.install_source = R"({"report_info":{"a":{"b":1}},"extra_info":{"apk_channel":7}})";
       },
       WindowActiveUrl, "report_info",
       R"({"a":{"b":1},"is_relate_engine":false,"is_request_envtest":false,"is_show_progress":false})"},
      {"an apk channel that is not text is left out",
       [](StoreUrlInputs& in) { in.install_source = R"({"extra_info":{"apk_channel":7}})"; },
       [](const StoreUrlInputs& in) { return InstallAppUrl(in, false); }, "apk_channel", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StoreUrlInputs in = Inputs();
    c.change(in);
    // Query values come back still percent-encoded, so they are decoded before the comparison.
    config::UrlParts parts = config::ParseUrlQuery(c.url(in));
    // A key that is present with an empty value passes here, as the apk channel case expects.
    ASSERT_TRUE(parts.query.contains(c.key));
    EXPECT_EQ(PercentDecode(parts.query[c.key]), c.value);
  }
}

// Text from the configuration, the install source or the command line stays inside its own value.
TEST(StoreUrls, OutsideValuesCannotAddParameters) {
  // Each outside value carries an & followed by a parameter name that the URL already has.
  StoreUrlInputs in = Inputs();
  in.app_id = "a&silent=0&is_new_install=false";
  in.install_source = R"({"extra_info":{"apk_channel":"c&client_type=9"}})";
  in.window_config = R"({"w":1}&tray=0)";
  struct Case {
    std::string url;
    std::vector<std::pair<std::string, std::string>> values;
  } cases[] = {
      {InstallAppUrl(in, false),
       {{"pkgname", in.app_id}, {"apk_channel", "c&client_type=9"}, {"silent", "1"}, {"is_new_install", "true"},
        {"client_type", "-1"}}},
      {AdaptAppUrl(in), {{"pkgname", in.app_id}, {"window_config", in.window_config}, {"silent", "0"}}},
      {DeviceCheckUrl(in), {{"pkgname", in.app_id}, {"silent", "1"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    config::UrlParts parts = config::ParseUrlQuery(c.url);
    // The install URL has 9 keys: channel, pkgname, game_type, apk_channel, silent, client_type,
    // extra_info, report_info and is_new_install. The device check has 5: isSdk, source, pkgname,
    // silent and report_info. The adapt URL has 10. An injected & would raise the count.
    const size_t keys = c.url.starts_with("Tessaro://app/install") ? 9 : c.url.starts_with("Tessaro://client") ? 5 : 10;
    EXPECT_EQ(parts.query.size(), keys);
    // The values decode to the full outside text, while silent, is_new_install and client_type
    // keep the values the code chose.
    for (const auto& [key, value] : c.values) EXPECT_EQ(PercentDecode(parts.query[key]), value) << key;
  }
}

// The store's command line is --from with 1002, then --pseudo-protocol with the URL in quotes,
// then --silent with an empty quoted value only when asked. A space follows the last value.
TEST(StoreCommandLine, FromThenProtocolThenSilent) {
  EXPECT_EQ(StoreCommandLine("Tessaro://client/windowActive?a=1&b=2", false),
            u"--from \"1002\" --pseudo-protocol \"Tessaro://client/windowActive?a=1&b=2\" ");
  EXPECT_EQ(StoreCommandLine("Tessaro://x", true), u"--from \"1002\" --pseudo-protocol \"Tessaro://x\" --silent \"\" ");
}

class StoreLaunch : public ::testing::Test {
 protected:
  void SetUp() override {
    base::MultiInst::Instance().Init(u"Tessaro");
    previous_install_path_ = base::MultiInst::Instance().GetInstallPath(false);
    base::MultiInst::Instance().SetInstallPath(u"C:\\Program Files\\Tessaro");
    base::reg::SetString(base::reg::Hive::kLocalMachine,
                         base::MultiInst::Instance().GetRegKey(base::kComponentApplication), u"Version", u"1.2.3.4");
  }
  // The expected store: the install path, then Application, then the version written in SetUp.
  static constexpr char16_t kStore[] = u"C:\\Program Files\\Tessaro\\Application\\1.2.3.4\\Tessaro.exe";
  // The process keeps one install path: the next test finds the one it had.
  void TearDown() override { base::MultiInst::Instance().SetInstallPath(previous_install_path_); }
  platform::WString previous_install_path_;
  testing_support::TempMachineRoot root_;
};

TEST_F(StoreLaunch, WithoutARunningStoreTheStoreStartsNotElevatedWithTheUrl) {
  testing_support::InstallProgram(kStore);
  const std::string url = "Tessaro://client/windowActive?zqv_downloader_channel_id=2000&silent=1";
  // With no store running, true means the store was started; the true argument adds --silent.
  ASSERT_TRUE(LaunchMarketEx(url, true));
  auto runs = testing_support::WaitForProgramRuns("Tessaro.exe");
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0]["argv"], json({platform::Utf16ToUtf8(kStore), "--from", "1002", "--pseudo-protocol", url,
                                   "--silent", ""}));
  // The store runs in its version folder.
  EXPECT_EQ(runs[0]["working_folder"], "C:\\Program Files\\Tessaro\\Application\\1.2.3.4");
  EXPECT_EQ(runs[0]["elevated"], false) << "the store runs without the installer's rights";
}

// Nothing is installed at kStore here, so there is nothing to start and the call returns false.
TEST_F(StoreLaunch, NoStoreToStartIsAFailure) { EXPECT_FALSE(LaunchMarketEx("Tessaro://client/windowActive", false)); }

TEST_F(StoreLaunch, ARunningStoreGetsThePacketAndNoSecondStoreStarts) {
  if (testing_support::RanInOwnProcess()) return;  // it starts the process's IPC
  testing_support::InstallProgram(kStore);
  // The installed store program takes IPC type 40001 and records each packet in store.jsonl in the
  // root.
  testing_support::DescribeProgram("Tessaro.exe", {{"ipc", {{"type", 40001}, {"record", "store.jsonl"}}}});
  // The test starts the store itself, so one run is recorded before LaunchMarketEx is called.
  platform::SpawnResult store = platform::SpawnProcess({kStore, u"", u"", false});
  ASSERT_EQ(store.error, 0u);
  ASSERT_EQ(testing_support::WaitForProgramRuns("Tessaro.exe").size(), 1u);
  ipc::Init(ipc::IpcContext::Instance(), ipc::VezkInstaller);

  const std::string url = "Tessaro://app/callAppAutoAdaptiveEnv?pkgname=com.example.game";
  // With the store running, the URL goes over IPC instead of through a new start.
  EXPECT_TRUE(LaunchMarketEx(url, true));
  // The store takes the packet on its own receiving thread.
  testing_support::WaitForJsonLines(root_.dir() / "store.jsonl", 1);

  ipc::Uninit(ipc::IpcContext::Instance(), false);
  ::kill(static_cast<pid_t>(store.process.pid()), SIGTERM);
  // After SIGTERM the store must end within the given wait.
  EXPECT_EQ(store.process.Wait(20000), platform::kWaitObject0);
  std::vector<json> packets = testing_support::ReadJsonLines(root_.dir() / "store.jsonl");
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(packets[0]["from"], ipc::VezkInstaller);
  EXPECT_EQ(packets[0]["msg_id"], ipc::kMsgPseudoProtocol);
  // The packet is a kMsgPseudoProtocol message whose data is an object with the URL under content.
  EXPECT_EQ(packets[0]["data"], json({{"content", url}}));
  EXPECT_EQ(testing_support::ProgramRuns().size(), 1u) << "the store was not started again";
}

}  // namespace

}  // namespace tool
