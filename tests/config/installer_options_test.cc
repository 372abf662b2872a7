/*
 * Checks GConfig, the installer's run record, against its command line. Building a GConfig
 * registers 31 required options and parses the given argv at once. ParseCmd later copies the
 * options that were given into install_config and GConfig's own members. InitPseudoProtocolRid
 * takes rid from the pseudo-protocol text. Observe turns every member the command line may touch
 * into JSON, and Changed diffs two such snapshots. Each case therefore asserts exactly which
 * members an argument changes. The logging test runs in a child process, because the logger opens
 * once per process.
 */
#include "src/config/installer_options.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <nlohmann/json.hpp>

#include "base/logger.h"
#include "platform/core/host_path.h"
#include "platform/core/process_env.h"
#include "src/config/global_config.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_machine_root.h"

using platform::WString;

namespace config {

using json = nlohmann::json;

}  // namespace config

using platform::Utf16ToUtf8;

namespace config {

namespace {

std::vector<WString> InstallerArgv(const std::vector<WString>& args) {
  // The first entry is the program path that parse takes as argv[0].
  std::vector<WString> argv = {u"C:\\Downloads\\TessaroInstaller.exe"};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

template <typename T>
json Maybe(const std::optional<T>& value) {
  // An empty optional becomes JSON null, so Changed also sees a member gaining or losing a value.
  return value ? json(*value) : json();
}

// Every member that the command line may write, as JSON.
json Observe(const GConfig& g) {
  // Member values go in as plain JSON so that cases can list changes as JSON literals. Directories
  // are converted to UTF-8 because JSON holds 8-bit text.
  const InstallConfig& ic = g.install_config;
  return {
      {"channel_id", Maybe(ic.channel_id)},
      {"install_mode", Maybe(ic.install_mode)},
      {"pullup_type", Maybe(ic.pullup_type)},
      {"client_type", Maybe(ic.client_type)},
      {"auto_start_market", Maybe(ic.auto_start_market)},
      {"create_desktop_link", Maybe(ic.create_desktop_link)},
      {"create_start_menu_link", Maybe(ic.create_start_menu_link)},
      {"auto_authorize", Maybe(ic.auto_authorize)},
      {"app_id", Maybe(ic.app_id)},
      {"client_pseudo_protocol", Maybe(ic.client_pseudo_protocol)},
      {"ctrl_flags", g.ctrl_flags},
      {"from", g.from},
      {"full_install", g.full_install},
      {"disable_self_update", g.disable_self_update},
      {"show_install_tips", g.show_install_tips},
      {"use_outer_resource", g.use_outer_resource},
      {"parent_installer_window_handle", g.parent_installer_window_handle},
      {"window_top", Maybe(g.window_top)},
      {"window_left", Maybe(g.window_left)},
      {"install_directory", Utf16ToUtf8(g.install_directory)},
      {"download_directory", Utf16ToUtf8(g.download_directory)},
      {"sdk_product", g.sdk_product},
      {"window_config", g.window_config},
      {"install_ui", g.install_ui},
      {"engine_type", g.engine_type},
      {"install_action", g.install_action},
      {"install_from_sdk", g.install_from_sdk},
      {"rid", g.rid},
      {"auto_continue_count", g.auto_continue_count},
      {"install_source", g.install_source},
  };
}

// The members whose value differs between two observations, with their new values.
json Changed(const json& before, const json& after) {
  json changed = json::object();
  for (const auto& [key, value] : after.items()) {
    // at throws on a missing key, which cannot happen here because both snapshots come from
    // Observe and have the same keys.
    if (before.at(key) != value) changed[key] = value;
  }
  return changed;
}

TEST(InstallerOptions, AllThirtyOneAreRequiredWithTheirTypes) {
  // With no arguments the constructor's parse fails, so every option keeps its default and every
  // one is reported missing.
  GConfig g(InstallerArgv({}));
  std::vector<WString> expected;
  struct Typed {
    const char16_t* name;
    char type;  // 'u' unsigned 64-bit, 'i' integer, 't' text
  };
  const Typed options[] = {
      {option::kForceChannel, 'u'}, {option::kMode, 'i'}, {option::kPullupType, 'i'},
      {option::kShowInstallTips, 'i'}, {option::kDisableSelfUpdate, 'i'}, {option::kFullInstall, 'i'},
      {option::kAutoStartMarket, 'i'}, {option::kClientType, 'i'}, {option::kCreateDesktopLink, 'i'},
      {option::kCreateStartMenuLink, 'i'}, {option::kEngineType, 'i'}, {option::kInstallAction, 'i'},
      {option::kInstallUi, 'i'}, {option::kAppInstallMode, 'i'}, {option::kAutoAuthorize, 'i'},
      {option::kAutoContinueInstall, 'i'}, {option::kInstallBySdk, 'i'}, {option::kCheckEnvironment, 'i'},
      {option::kInstallProductType, 'i'}, {option::kAppId, 't'}, {option::kFromSource, 't'},
      {option::kInstallDirectory, 't'}, {option::kFrom, 'i'}, {option::kDownloadDirectory, 't'},
      {option::kPseudoProtocol, 't'}, {option::kSdkProduct, 't'}, {option::kWindowConfig, 't'},
      {option::kUseOuterResource, 'i'}, {option::kParentInstallerWindowHandle, 'u'}, {option::kWindowTop, 'i'},
      {option::kWindowLeft, 'i'},
  };
  ASSERT_EQ(std::size(options), 31u);
  for (const Typed& o : options) {
    const std::string name = Utf16ToUtf8(o.name);
    // get returns empty for a type other than the registered one, and every default is zero or
    // empty text. So exactly one of these three comparisons is true, and it names the option's
    // type.
    EXPECT_EQ(g.parser.get<uint64_t>(o.name) == 0u, o.type == 'u') << name;
    EXPECT_EQ(g.parser.get<int32_t>(o.name) == 0, o.type == 'i') << name;
    EXPECT_EQ(g.parser.get<WString>(o.name) == WString(), o.type == 't') << name;
    EXPECT_TRUE(g.parser.find(o.name)->is_required()) << name;
    EXPECT_EQ(g.parser.find(o.name)->short_name(), 0) << name;
    expected.push_back(u"need option: --" + WString(o.name));
  }
  // With nothing given, each of them is missing, in name order.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(g.parser.errors(), expected);
}

// Each option given on its own: the members it changes, and nothing else.
TEST(InstallerOptions, ParseCmdCopiesEachOptionIntoItsMember) {
  struct Case {
    std::vector<WString> args;
    json changed;
    // Sets state before ParseCmd, so a case can show an option overwriting or clearing a member
    // that was not at its default.
    std::function<void(GConfig&)> before = nullptr;  // what the install configuration left
  };
  // Nonzero values of the switch options become true, including -1. ctrl_flags is a set of bits.
  // app-install-mode=1 sets 4, 2 changes nothing, and 0 leaves a set 4 in place.
  // check-environment=3 sets 1, and 0 clears it, so 13 becomes 12. install-product-type sets or
  // clears 2. Invalid values such as "-1" for force-channel or "abc" for mode leave the member as
  // it was. auto-continue-install, from-source, use-outer-resource=2 and unknown options change no
  // observed member.
  const Case cases[] = {
      {{}, json::object()},
      {{u"--force-channel=5"}, {{"channel_id", 5}}},
      {{u"--force-channel", u"18446744073709551615"}, {{"channel_id", 18446744073709551615ull}}},
      {{u"--force-channel=-1"}, json::object()},
      {{u"--mode", u"2"}, {{"install_mode", 2}}},
      {{u"--mode=2"}, {{"install_mode", 2}}, [](GConfig& g) { g.install_config.install_mode = 1; }},
      {{u"--mode=abc"}, json::object(), [](GConfig& g) { g.install_config.install_mode = 1; }},
      {{u"--mode"}, json::object()},
      {{u"--pullup-type=3"}, {{"pullup_type", 3}}},
      {{u"--show-install-tips=2"}, {{"show_install_tips", true}}},
      {{u"--show-install-tips=0"}, {{"show_install_tips", false}}, [](GConfig& g) { g.show_install_tips = true; }},
      {{u"--disable-self-update=-1"}, {{"disable_self_update", true}}},
      {{u"--full-install=1"}, {{"full_install", true}}},
      {{u"--auto-start-market=0"}, {{"auto_start_market", 0}}},
      {{u"--client-type=5"}, {{"client_type", 5}}},
      {{u"--create-desktop-link=0"}, {{"create_desktop_link", 0}}},
      {{u"--create-start-menu-link=0"}, {{"create_start_menu_link", 0}}},
      {{u"--engine-type=3"}, {{"engine_type", 3}}},
      {{u"--install-action=1"}, {{"install_action", 1}}},
      {{u"--install-ui=1"}, {{"install_ui", 1}}},
      {{u"--app-install-mode=1"}, {{"ctrl_flags", 4}}},
      {{u"--app-install-mode=2"}, json::object()},
      {{u"--app-install-mode=0"}, json::object(), [](GConfig& g) { g.ctrl_flags = 4; }},
      {{u"--auto-authorize=1"}, {{"auto_authorize", 1}}},
      {{u"--auto-continue-install=1"}, json::object()},
      {{u"--install-by-sdk=1"}, {{"install_from_sdk", 1}}},
      {{u"--check-environment=3"}, {{"ctrl_flags", 1}}},
      {{u"--check-environment=0"}, {{"ctrl_flags", 12}}, [](GConfig& g) { g.ctrl_flags = 13; }},
      {{u"--install-product-type=1"}, {{"ctrl_flags", 2}}},
      {{u"--install-product-type=0"}, {{"ctrl_flags", 0}}, [](GConfig& g) { g.ctrl_flags = 2; }},
      {{u"--app-id=com.x.y"}, {{"app_id", "com.x.y"}}},
      {{u"--app-id=\u5E94\u7528"}, {{"app_id", "\xE5\xBA\x94\xE7\x94\xA8"}}},
      {{u"--app-id="}, {{"app_id", ""}}, [](GConfig& g) { g.install_config.app_id = "com.named"; }},
      {{u"--from-source={\"app_id\":\"x\"}"}, json::object()},
      {{u"--install-directory", u"D:\\My Games\\Tessaro"}, {{"install_directory", "D:\\My Games\\Tessaro"}}},
      {{u"--from=9"}, {{"from", 9}}},
      {{u"--from=nine"}, json::object()},
      {{u"--download-directory=E:\\dl"}, {{"download_directory", "E:\\dl"}}},
      {{u"--pseudo-protocol=lumora://install?rid=12"}, {{"client_pseudo_protocol", "lumora://install?rid=12"}}},
      {{u"--sdk-product=Tarnvik"}, {{"sdk_product", "Tarnvik"}}},
      {{u"--window-config={\"w\":1}"}, {{"window_config", "{\"w\":1}"}}},
      {{u"--use-outer-resource=1"}, {{"use_outer_resource", true}}},
      {{u"--use-outer-resource=2"}, json::object()},
      {{u"--use-outer-resource=0"}, {{"use_outer_resource", false}}, [](GConfig& g) { g.use_outer_resource = true; }},
      {{u"--parent-installer-window-handle=4294967296"}, {{"parent_installer_window_handle", 4294967296ull}}},
      {{u"--parent-installer-window-handle=-2"}, json::object()},
      {{u"--window-top=-5"}, {{"window_top", -5}}},
      {{u"--window-left", u"-10"}, {{"window_left", -10}}},
      {{u"--window-left=0"}, {{"window_left", 0}}},
      {{u"--unknown=1", u"positional"}, json::object()},
      {{u"--auto-continue-install", u"1", u"--from", u"9", u"--mode", u"2", u"--client-type=5"},
       {{"from", 9}, {"install_mode", 2}, {"client_type", 5}}},
  };
  for (const Case& c : cases) {
    std::string label;
    for (const auto& a : c.args) label += Utf16ToUtf8(a) + " ";
    GConfig g(InstallerArgv(c.args));
    // The hook runs after construction and before the snapshot, so what it sets counts as the
    // starting state.
    if (c.before) c.before(g);
    const json before = Observe(g);
    g.ParseCmd();
    EXPECT_EQ(Changed(before, Observe(g)), c.changed) << label;
  }
}

TEST(InstallerOptions, ParsedAtConstructionAppliedOnlyByParseCmd) {
  // The constructor has already parsed the options, but the members still hold their defaults
  // until ParseCmd.
  GConfig g(InstallerArgv({u"--mode=2", u"--from=9"}));
  EXPECT_TRUE(g.parser.exist(option::kMode));
  EXPECT_EQ(g.install_config.install_mode, 0);
  EXPECT_EQ(g.from, 0);
  // The install configuration is replaced first; the command line still wins afterwards.
  InstallConfig configured;
  configured.install_mode = 1;
  // Replacing the install configuration after construction does not lose the parsed options;
  // ParseCmd applies them on top of it.
  g.AssignInstallConfig(configured);
  g.ParseCmd();
  EXPECT_EQ(g.install_config.install_mode, 2);
  EXPECT_EQ(g.from, 9);
}

TEST(InstallerOptions, RidFromThePseudoProtocol) {
  struct Case {
    std::optional<std::string> protocol;
    std::string rid;
  };
  // The value after the last "rid=" wins, and it ends at '&' or '?'. The key is also found after
  // '&' before any '?'. Percent escapes are kept as written. A text without rid sets rid to empty,
  // while an empty or absent protocol leaves rid untouched.
  const Case cases[] = {
      {"lumora://install?rid=12&appid=com.x", "12"},
      {"lumora://install?appid=com.x", ""},
      {"lumora://install?rid=1&appid=x&rid=2", "2"},
      {"lumora://install?rid=a%2Fb", "a%2Fb"},
      {"a://h/p&rid=7?x=1", "7"},
      {"", "previous"},  // empty: rid is left alone
      {std::nullopt, "previous"},
  };
  for (const Case& c : cases) {
    GConfig g(InstallerArgv({}));
    g.rid = "previous";
    g.install_config.client_pseudo_protocol = c.protocol;
    g.InitPseudoProtocolRid();
    EXPECT_EQ(g.rid, c.rid) << c.protocol.value_or("(absent)");
  }
}

TEST(InstallerOptions, RidFromThePseudoProtocolOption) {
  GConfig g(InstallerArgv({u"--pseudo-protocol", u"lumora://install?rid=34"}));
  // The option replaces the configured protocol during ParseCmd, so rid comes from the command
  // line.
  g.install_config.client_pseudo_protocol = "lumora://install?rid=12";
  g.ParseCmd();
  g.InitPseudoProtocolRid();
  EXPECT_EQ(g.rid, "34");

  GConfig empty(InstallerArgv({u"--pseudo-protocol="}));
  empty.install_config.client_pseudo_protocol = "lumora://install?rid=12";
  empty.ParseCmd();
  empty.InitPseudoProtocolRid();
  // An empty option still replaces the protocol. rid then keeps the value construction gave it,
  // which is empty here.
  EXPECT_EQ(empty.install_config.client_pseudo_protocol, "");
  EXPECT_EQ(empty.rid, "");
}

// The logger opens once per process, so the calls run in a child that logs into this test's
// machine root.
TEST(InstallerOptions, ParseCmdLogsTheForcedChannelAndTheOutcome) {
  if (testing_support::ChildMark() == "parse-cmd-log") {
    // The child opens the log in append mode, so every ParseCmd below writes to the same file.
    base::Logger::Instance().Open("velmora_install", std::ios::app);
    {
      GConfig g(InstallerArgv({u"--force-channel=5", u"--mode", u"2", u"--install-by-sdk=1"}));
      g.ParseCmd();
    }
    {
      GConfig g(InstallerArgv({u"--force-channel", u"18446744073709551615"}));
      // Clearing these optionals shows what is logged for members with no value; the expected
      // lines show 0.
      g.install_config.channel_id.reset();
      g.install_config.pullup_type.reset();
      g.install_config.install_mode.reset();
      g.ParseCmd();
    }
    {
      // An invalid forced channel is logged as a command line error, with no forced-channel line,
      // while the valid pullup type is still applied.
      GConfig g(InstallerArgv({u"--force-channel=abc", u"--pullup-type=4"}));
      g.ParseCmd();
    }
    base::Logger::Instance().Close();
    return;
  }
  // The root is set up before the child starts, and the child writes its log beneath it.
  testing_support::TempMachineRoot root;
  testing_support::ProgramRun run =
      testing_support::RunTestInChild("InstallerOptions.ParseCmdLogsTheForcedChannelAndTheOutcome", "parse-cmd-log");
  ASSERT_EQ(run.exit_code, 0) << run.out;

  const std::filesystem::path log =
      *platform::ToHostPath(platform::TempPathW()) / "Quillon" / "Tessaro" / "velmora_install.log";
  std::ifstream in(log);
  ASSERT_TRUE(in) << log;
  std::vector<std::string> messages;
  // Keeps only the text after the "[ParseCmd]: " tag on each line, so the timestamps and other
  // prefixes do not matter.
  const std::regex parse_cmd_line(R"(\]\[ParseCmd\]: (.*)$)");
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (std::regex_search(line, m, parse_cmd_line)) messages.push_back(m[1]);
  }
  // Each ParseCmd writes a forced-channel line when the option is valid, then a line with the
  // pullup type, install mode and SDK flag. The first line shows the configured channel 2000
  // before the forced 5 replaces it.
  EXPECT_THAT(messages, testing::ElementsAre("[ForceChannel][Origin]:2000 [Force]: 5",
                                             "[PullupType]: 1 [InstallMode]: 2 [install_from_sdk]: 1",
                                             "[ForceChannel][Origin]:0 [Force]: 18446744073709551615",
                                             "[PullupType]: 0 [InstallMode]: 0 [install_from_sdk]: 0",
                                             "command line error: option value is invalid: --force-channel=abc",
                                             "[PullupType]: 4 [InstallMode]: 0 [install_from_sdk]: 0"));
}

}  // namespace

}  // namespace config
