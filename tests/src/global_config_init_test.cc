// Building the install configuration: its sources in order, the from-source merge, the JSON
// reading, the auto-continue resume and its abort, and what Init records in the registry.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "base/product_env.h"
#include "base/registry.h"
#include "platform/core/host_path.h"
#include "src/global_config_init.h"
#include "src/installed_product.h"
#include "src/tool/auto_continue_install.h"
#include "tests/src/product_seed.h"
#include "tests/support/event_log.h"
#include "tests/support/temp_machine_root.h"

using platform::WString;

namespace installer {

namespace fs = std::filesystem;
using json = nlohmann::json;

}  // namespace installer

using testing_support::kProductKey;

namespace installer {

namespace {

// Prepends a fixed executable path as argv[0], so each test passes only its options.
std::vector<WString> Argv(const std::vector<WString>& args) {
  std::vector<WString> argv = {u"C:\\Downloads\\TessaroInstaller.exe"};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

// A configuration whose install-source service answers with `answer`.
struct Installer {
  // The service lambda captures this, so an Installer must stay where it was built. Each call
  // records the requested source id in asked and returns the same answer.
  explicit Installer(const std::string& answer, const std::vector<WString>& args = {}) : config(Argv(args)) {
    config.services.install_source = [this, answer](const std::string& source_id) {
      asked.push_back(source_id);
      return answer;
    };
    // The app-info service returns nullopt for every id.
    config.services.app_info = [](const std::string&) { return std::nullopt; };
  }
  config::GConfig config;
  std::vector<std::string> asked;
};

class GlobalConfigInit : public ::testing::Test {
 protected:
  // Each test starts with the multi-instance state set, the installed-product cache reset and the
  // event log written under root_, which already exists here because members are built before the
  // constructor body runs.
  GlobalConfigInit() {
    base::MultiInst::Instance().Init(u"Tessaro");
    ResetInstalledProductForTesting();
    testing_support::EnableEventLog(root_);
  }
  // Clears the cache and the TESSARO_EXE_PATH override that
  // SourceIdIsTheExecutableStemCutTo40Units sets, so neither reaches the next test.
  ~GlobalConfigInit() override {
    ResetInstalledProductForTesting();
    ::unsetenv("TESSARO_EXE_PATH");
  }
  testing_support::TempMachineRoot root_;
};

TEST_F(GlobalConfigInit, ServiceAnswerComesFirstAndIsUsedUnchanged) {
  const std::string answer = R"({"channel_id": 77, "display_name": "Store"})";
  Installer i(answer);
  ReadInstallConfig(i.config);
  // The service's text is stored byte for byte in both fields, not re-serialised, and the service
  // is asked exactly once.
  EXPECT_EQ(i.config.install_source, answer);
  EXPECT_EQ(i.config.from_source, answer);
  ASSERT_EQ(i.asked.size(), 1u);
}

TEST_F(GlobalConfigInit, SourceIdIsTheExecutableStemCutTo40Units) {
  struct Case {
    std::string exe;
    std::string source_id;
  } cases[] = {
      {"C:\\Downloads\\ab.cd.exe", "ab.cd"},
      {"C:\\Downloads\\TessaroInstaller_1000282146.exe", "TessaroInstaller_1000282146"},
      {"C:\\Downloads\\" + std::string(50, 'x') + ".exe", std::string(40, 'x')},
      {"C:\\Downloads\\" + std::string(39, 'y') + "\xE5\xBA\x94\xE7\x94\xA8.exe",
       std::string(39, 'y') + "\xE5\xBA\x94"},
  };
  // The id is the file name with only its last extension removed ("ab.cd.exe" gives "ab.cd"), cut
  // to 40 units. Fifty x's give 40. Thirty-nine y's followed by two three-byte characters keep
  // only the first character, 39 + 1 = 40, and no character's bytes are split.
  for (const Case& c : cases) {
    ::setenv("TESSARO_EXE_PATH", c.exe.c_str(), 1);
    // A fresh Installer per case, so asked holds only this case's request.
    Installer i("{}");
    ReadInstallConfig(i.config);
    ASSERT_EQ(i.asked.size(), 1u);
    EXPECT_EQ(i.asked[0], c.source_id) << c.exe;
  }
}

TEST_F(GlobalConfigInit, WithoutServiceOrResourceTheBuiltInDefaultApplies) {
  // An empty answer counts as no answer, so with no resource either the built-in default text is
  // used as is.
  Installer i("");
  ReadInstallConfig(i.config);
  EXPECT_EQ(i.config.install_source, config::kDefaultInstallConfig);
  EXPECT_EQ(i.config.from_source, config::kDefaultInstallConfig);

  // InitInstallConfig goes on to parse that default into the record. The stored text is then
  // re-serialised by the JSON library, with its object keys in sorted order, so it equals
  // parse(...).dump() and not the raw default.
  Installer whole("");
  ASSERT_TRUE(InitInstallConfig(whole.config));
  const config::InstallConfig& ic = whole.config.install_config;
  EXPECT_EQ(ic.channel_id, 2102000004u);
  EXPECT_EQ(ic.display_name, "QuillonLumora");
  EXPECT_EQ(ic.create_desktop_link, 0u);
  EXPECT_EQ(ic.client_type, 0);
  EXPECT_EQ(ic.velmora_main_version, "");
  // The default keys that the record does not know stay in the text.
  EXPECT_EQ(whole.config.install_source, json::parse(config::kDefaultInstallConfig).dump());
  EXPECT_EQ(whole.config.from_source, whole.config.install_source);
}

TEST_F(GlobalConfigInit, FromSourceMergesOverTheInstallSource) {
  struct Case {
    const char* name;
    std::string source;
    std::string from_source;
    std::string merged;  // the install source after the merge
    bool fetch_app_detail;
  } cases[] = {
      {"app id only", R"({"app_id":"","channel_id":5})", R"({"app_id":"com.a"})", R"({"app_id":"com.a","channel_id":5})",
       true},
      {"objects merge key by key", R"({"report_info":{"a":1}})", R"({"report_info":{"b":2}})",
       R"({"report_info":{"a":1,"b":2}})", false},
      {"nested objects merge too", R"({"extra_info":{"x":{"y":1,"z":2}},"k":1})", R"({"extra_info":{"x":{"y":3}}})",
       R"({"extra_info":{"x":{"y":3,"z":2}},"k":1})", false},
      {"null replaces, nothing removed", R"({"display_name":"x","report_info":{"a":1}})", R"({"report_info":null})",
       R"({"display_name":"x","report_info":null})", false},
      {"a value replaces an object", R"({"report_info":{"a":1}})", R"({"report_info":[1,2]})",
       R"({"report_info":[1,2]})", false},
      {"an object replaces a value", R"({"channel_id":5,"extra_info":3})", R"({"extra_info":{"a":1}})",
       R"({"channel_id":5,"extra_info":{"a":1}})", false},
      {"empty object changes nothing", R"({"channel_id":5})", "{}", R"({"channel_id":5})", false},
      {"unparsable source becomes an object", "not json", R"({"app_id":"com.b"})", R"({"app_id":"com.b"})", true},
      {"from-source not JSON", R"({"channel_id":5})", "{bad", R"({"channel_id":5})", false},
      {"from-source not an object", R"({"channel_id":5})", R"(["app_id"])", R"({"channel_id":5})", false},
      {"source not an object", "[1,2]", R"({"app_id":"com.c"})", "[1,2]", true},
  };
  // Objects merge key by key at every depth, and any other value, null and arrays included,
  // replaces the old one. A from-source that is not a JSON object is ignored. An unparsable
  // install source starts as an empty object, but one that parses to a non-object such as [1,2] is
  // kept unmerged.
  for (const Case& c : cases) {
    Installer i(c.source, {u"--from-source", platform::Utf8ToUtf16(c.from_source)});
    ASSERT_TRUE(InitInstallConfig(i.config));
    EXPECT_EQ(i.config.install_source, c.merged) << c.name;
    EXPECT_EQ(i.config.from_source, c.merged) << c.name;
    // fetch_app_detail is true in exactly the cases whose from-source is an object with app_id,
    // including [1,2] where the merge was skipped; ["app_id"] does not count.
    EXPECT_EQ(i.config.fetch_app_detail, c.fetch_app_detail) << c.name;
  }
}

TEST_F(GlobalConfigInit, MergedValuesReachTheRecord) {
  // The one-argument --from-source=TEXT form works like the two-argument one: install_mode 2
  // overrides 0, app_id is added, and the keys found only in the service text survive.
  Installer i(R"({"channel_id":5,"display_name":"x","install_mode":0})",
              {u"--from-source={\"install_mode\":2,\"app_id\":\"com.d\"}"});
  ASSERT_TRUE(InitInstallConfig(i.config));
  EXPECT_EQ(i.config.install_config.channel_id, 5u);
  EXPECT_EQ(i.config.install_config.display_name, "x");
  EXPECT_EQ(i.config.install_config.install_mode, 2);
  EXPECT_EQ(i.config.install_config.app_id, "com.d");
}

TEST_F(GlobalConfigInit, TextsThatDoNotReadLeaveTheDefaults) {
  struct Case {
    const char* name;
    std::string source;
    std::vector<WString> args;
    std::string install_source;
  } cases[] = {
      {"not JSON", "{\"channel_id\":", {}, "null"},
      {"not UTF-8", "{\"display_name\":\"\xff\"}", {}, "null"},
      // A type error keeps the text as it was, before any merge.
      {"wrong type", R"({"install_mode":true,"channel_id":5})", {}, R"({"install_mode":true,"channel_id":5})"},
      {"wrong type from the merge", R"({"channel_id":5})", {u"--from-source={\"app_id\":null}"}, R"({"channel_id":5})"},
  };
  // A text that does not parse or is not UTF-8 becomes the text null. A type error keeps the text
  // as read, and after a merge keeps the text from before it. In every case the record falls back
  // to a default InstallConfig.
  for (const Case& c : cases) {
    Installer i(c.source, c.args);
    ASSERT_TRUE(InitInstallConfig(i.config));
    EXPECT_EQ(i.config.install_config, config::InstallConfig()) << c.name;
    EXPECT_EQ(i.config.install_source, c.install_source) << c.name;
    EXPECT_EQ(i.config.from_source, c.install_source) << c.name;
  }
}

TEST_F(GlobalConfigInit, LaterStepsRunOnTheReadConfiguration) {
  Installer i(R"({"carousel_image_url":["http://a/1.png","http://a/2.png"],"ctrl_code":13,)"
              R"("client_pseudo_protocol":"lumora://install?rid=9"})");
  ASSERT_TRUE(InitInstallConfig(i.config));
  ASSERT_EQ(i.config.carousel_images.size(), 2u);
  EXPECT_EQ(i.config.carousel_images[1].url, "http://a/2.png");
  EXPECT_FALSE(i.config.carousel_images[1].loaded);
  // Each carousel entry starts unloaded and with no local path.
  EXPECT_TRUE(i.config.carousel_images[1].local_path.empty());
  // ctrl_code is copied into ctrl_flags unchanged.
  EXPECT_EQ(i.config.ctrl_flags, 13u);
  // The protocol's text is cut from the text; the member keeps it.
  const std::string cut = R"({"carousel_image_url":["http://a/1.png","http://a/2.png"],"client_pseudo_protocol":"","ctrl_code":13})";
  // The protocol key stays with an empty string value, and the re-serialised text lists its keys
  // in sorted order.
  EXPECT_EQ(i.config.install_source, cut);
  EXPECT_EQ(i.config.from_source, cut);
  EXPECT_EQ(i.config.install_config.client_pseudo_protocol, "lumora://install?rid=9");

  // After a type error the steps still run, on the defaults.
  Installer bad(R"({"ctrl_code":"x"})");
  ASSERT_TRUE(InitInstallConfig(bad.config));
  // ctrl_code "x" is a type error, so the later steps see the default record and produce zero
  // flags and no carousel entries.
  EXPECT_EQ(bad.config.ctrl_flags, 0u);
  EXPECT_TRUE(bad.config.carousel_images.empty());
}

TEST_F(GlobalConfigInit, MainVersionIsFilledWhenTheStoreIsInstalled) {
  struct Case {
    const char* name;
    std::string source;
    bool installed;
    std::optional<std::string> version;
  } cases[] = {
      {"absent, installed", R"({"channel_id":5})", true, "3.0.90.0"},
      {"1.0.0.0, installed", R"({"velmora_main_version":"1.0.0.0"})", true, "3.0.90.0"},
      {"empty, installed", R"({"velmora_main_version":""})", true, ""},
      {"set, installed", R"({"velmora_main_version":"3.0.1.0"})", true, "3.0.1.0"},
      {"absent, not installed", R"({"channel_id":5})", false, "1.0.0.0"},
  };
  for (const Case& c : cases) {
    testing_support::TempMachineRoot root;
    ResetInstalledProductForTesting();
    if (c.installed) testing_support::SeedStore(testing_support::Seed(u"3.0.90.0", u"3.0.90.0"));
    Installer i(c.source);
    ASSERT_TRUE(InitInstallConfig(i.config));
    EXPECT_EQ(i.config.install_config.velmora_main_version, c.version) << c.name;
  }
}

class AutoContinueStart : public GlobalConfigInit {
 protected:
  // The install source that a saved resume task carries; events are compared against it verbatim.
  static constexpr char kSaved[] = R"({"app_id":"com.saved","channel_id":31,"install_mode":2})";
};

TEST_F(AutoContinueStart, UsableTaskReplacesEverySource) {
  // Counts 1 and 2 are both usable, and each is copied into auto_continue_count.
  for (int32_t count : {1, 2}) {
    fs::remove(root_.dir() / "events.jsonl");
    ASSERT_TRUE(tool::auto_continue::SetContinueInstallRunKey());
    ASSERT_TRUE(tool::auto_continue::SaveContinueInstallTaskInfo({count, kSaved, "", 0}));
    // Removing the log again drops any events written while saving, so the single event counted
    // below, action 3, comes from InitInstallConfig.
    fs::remove(root_.dir() / "events.jsonl");

    Installer i(R"({"channel_id":99})", {u"--auto-continue-install=1", u"--from-source={\"display_name\":\"m\"}"});
    ASSERT_TRUE(InitInstallConfig(i.config));
    // With a usable task the service is never asked. The saved text replaces it, and the command
    // line's from-source still merges over the saved text.
    EXPECT_TRUE(i.asked.empty());
    EXPECT_TRUE(i.config.fetch_app_detail);
    EXPECT_EQ(i.config.auto_continue_count, count);
    EXPECT_EQ(i.config.install_config.channel_id, 31u);
    EXPECT_EQ(i.config.install_config.install_mode, 2);
    EXPECT_EQ(i.config.install_config.display_name, "m");  // the command line still merges over it
    EXPECT_EQ(i.config.install_source, R"({"app_id":"com.saved","channel_id":31,"display_name":"m","install_mode":2})");
    std::vector<testing_support::LoggedEvent> events = testing_support::ReadEventLog();
    ASSERT_EQ(events.size(), 1u) << count;
    EXPECT_EQ(events[0].params.at("action"), "3");
  }
}

// The resumed task is removed, Run value and file, once the run goes on; a run that start-up stops
// once its mode is known (no display for its window) leaves it for the next logon.
TEST_F(AutoContinueStart, TheTaskGoesOnlyOnceTheRunGoesOn) {
  // The stopped run comes first and leaves the task file and the Run value in place. The run that
  // goes on saves them again, then removes both and logs one removal event, action 1, with the
  // task's count, source and app id.
  for (const bool goes_on : {false, true}) {
    SCOPED_TRACE(goes_on ? "goes on" : "stopped");
    ASSERT_TRUE(tool::auto_continue::SetContinueInstallRunKey());
    ASSERT_TRUE(tool::auto_continue::SaveContinueInstallTaskInfo({2, kSaved, "", 0}));
    fs::remove(root_.dir() / "events.jsonl");

    Installer i(R"({"channel_id":99})", {u"--auto-continue-install=1"});
    // Init's result follows the callback's verdict on whether the run goes on.
    EXPECT_EQ(Init(i.config, [goes_on](const config::GConfig&) { return goes_on; }), goes_on);
    EXPECT_EQ(tool::auto_continue::TryGetContinueInstallTaskInfo().has_value(), !goes_on);
    // GetString returns the default "-" when the Run value is absent, so equality with "-" means
    // the value was removed.
    EXPECT_EQ(base::reg::GetString(base::reg::Hive::kCurrentUser, tool::auto_continue::kRunKey,
                                   tool::auto_continue::kRunValueName, u"-") == u"-",
              goes_on);

    std::vector<testing_support::LoggedEvent> removals;
    for (const testing_support::LoggedEvent& event : testing_support::ReadEventLog()) {
      if (event.params.count("action") != 0 && event.params.at("action") == "1") removals.push_back(event);
    }
    ASSERT_EQ(removals.size(), goes_on ? 1u : 0u);
    if (goes_on) {
      EXPECT_EQ(removals[0].params.at("result"), "0");
      EXPECT_EQ(removals[0].params.at("count"), "2");
      EXPECT_EQ(removals[0].params.at("extra_code"), "0");
      EXPECT_EQ(removals[0].params.at("from_source"), kSaved);
      EXPECT_EQ(removals[0].params.at("pkgname"), "com.saved");
    }
  }
}

TEST_F(AutoContinueStart, NoUsableTaskLeavesTheDefaults) {
  struct Case {
    std::optional<int32_t> count;  // none: no task file
    std::string event_count;
    std::string event_from_source;
  } cases[] = {{std::nullopt, "0", ""}, {0, "0", kSaved}, {3, "3", kSaved}, {-1, "-1", kSaved}};
  for (const Case& c : cases) {
    testing_support::TempMachineRoot root;
    testing_support::EnableEventLog(root);
    if (c.count) {
      ASSERT_TRUE(tool::auto_continue::SetContinueInstallRunKey());
      // A count at the limit can't be saved: write the file as a run of another version would have.
      const WString file = tool::auto_continue::ContinueInstallTaskFile();
      fs::create_directories(platform::ToHostPath(file)->parent_path());
      testing_support::PutFile(file,
                               json(tool::auto_continue::ContinueInstallTaskInfo{*c.count, kSaved, "", 0}).dump());
    }
    Installer i(R"({"channel_id":99})", {u"--auto-continue-install=1", u"--from-source={\"app_id\":\"com.m\"}"});
    // InitInstallConfig returns false and applies neither the service nor the command line. Both
    // texts stay empty, and the record keeps its defaults, whose channel_id is 2000.
    EXPECT_FALSE(InitInstallConfig(i.config));
    EXPECT_TRUE(i.asked.empty());
    EXPECT_TRUE(i.config.fetch_app_detail);
    EXPECT_EQ(i.config.install_config, config::InstallConfig());
    EXPECT_EQ(i.config.install_config.channel_id, 2000u);
    EXPECT_EQ(i.config.install_source, "");
    EXPECT_EQ(i.config.from_source, "");
    EXPECT_EQ(i.config.ctrl_flags, 0u);
    EXPECT_EQ(i.config.auto_continue_count, 0);

    std::vector<testing_support::LoggedEvent> events = testing_support::ReadEventLog();
    // A task file first logs an action-3 event. Every case ends with one action-5 event that
    // carries the file's count, 0 when there is no file, and its saved source.
    ASSERT_EQ(events.size(), c.count ? 2u : 1u);
    if (c.count) {
      EXPECT_EQ(events[0].params.at("action"), "3");
    }
    const testing_support::LoggedEvent& last = events.back();
    EXPECT_EQ(last.params.at("action"), "5");
    EXPECT_EQ(last.params.at("result"), "0");
    EXPECT_EQ(last.params.at("count"), c.event_count);
    EXPECT_EQ(last.params.at("extra_code"), "0");
    EXPECT_EQ(last.params.at("from_source"), c.event_from_source);
    EXPECT_EQ(last.params.at("pkgname"), c.count ? "com.saved" : "");
    // The unusable task is left as it was.
    EXPECT_EQ(tool::auto_continue::TryGetContinueInstallTaskInfo().has_value(), c.count.has_value());
  }
}

// The command line is applied after the copy of ctrl_code, so an option clears a bit the
// configuration set.
TEST_F(GlobalConfigInit, InitAppliesTheCommandLineOverTheConfiguration) {
  Installer i(R"({"ctrl_code":7,"install_mode":0,"channel_id":5})",
              {u"--install-product-type", u"0", u"--mode=2", u"--force-channel=8"});
  ASSERT_TRUE(Init(i.config));
  // ctrl_code 7 is 0b111 and comes out as 5, 0b101, so one option clears the 2 bit. --mode and
  // --force-channel override install_mode and channel_id.
  EXPECT_EQ(i.config.ctrl_flags, 5u);
  EXPECT_EQ(i.config.install_config.install_mode, 2);
  EXPECT_EQ(i.config.install_config.channel_id, 8u);
}

TEST_F(GlobalConfigInit, InitRecordsChannelAndSourceWhenTheStoreIsAbsent) {
  struct Case {
    const char* name;
    bool installed;
    std::optional<uint32_t> supply_id;
    std::vector<WString> args;
    std::optional<uint64_t> channel;  // none: not written
  } cases[] = {
      {"store absent", false, std::nullopt, {}, 5},
      {"forced channel", false, std::nullopt, {u"--force-channel=4294967301"}, 5},  // kept as 32 bits
      {"supply id wins", false, 1234, {u"--force-channel=8"}, 1234},
      {"store installed", true, std::nullopt, {}, std::nullopt},
  };
  // ChannelId and InstallSource are written under the product key in HKLM only when the store is
  // absent. 4294967301 is 2^32 + 5, so kept to 32 bits it gives 5. A SupplyId DWORD in the 32-bit
  // registry view outranks both the forced channel and the configuration.
  for (const Case& c : cases) {
    testing_support::TempMachineRoot root;
    ResetInstalledProductForTesting();
    if (c.installed) testing_support::SeedStore(testing_support::Seed(u"3.0.90.0", u"3.0.90.0"));
    if (c.supply_id) {
      platform::RegKey key;
      ASSERT_EQ(key.Create(platform::Hive::kLocalMachine, u"SOFTWARE\\Quillon\\Crenvale",
                           platform::kKeyWrite | platform::kKeyWow64_32Key).error(),
                0u);
      ASSERT_EQ(key.SetValue(u"SupplyId", platform::kRegDword, &*c.supply_id, 4).error(), 0u);
    }
    const std::string source = R"({"channel_id":5,"app_id":"com.r"})";
    Installer i(source, c.args);
    ASSERT_TRUE(Init(i.config));
    const bool written = base::reg::HklmQwordExists(kProductKey, u"ChannelId");
    EXPECT_EQ(written, c.channel.has_value()) << c.name;
    if (c.channel) {
      EXPECT_EQ(base::reg::GetQword(base::reg::Hive::kLocalMachine, kProductKey, u"ChannelId", 0), *c.channel)
          << c.name;
      // The recorded source is the re-serialised text with its keys sorted, not the service's
      // text, which had channel_id first.
      EXPECT_EQ(base::reg::GetString(base::reg::Hive::kLocalMachine, kProductKey, u"InstallSource", u"-"),
                u"{\"app_id\":\"com.r\",\"channel_id\":5}")
          << c.name;
    } else {
      // With the store installed, Init still succeeds but writes neither value.
      EXPECT_EQ(base::reg::GetString(base::reg::Hive::kLocalMachine, kProductKey, u"InstallSource", u"-"), u"-")
          << c.name;
    }
  }
}

}  // namespace

}  // namespace installer
