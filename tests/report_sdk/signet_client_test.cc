// The client's interface: how an event's parameter map is put together, the per-executable counter
// and the sequence time from the settings files, the log id, text that is not UTF-8, debug mode.
#include "report_sdk/report/signet_client.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <thread>
#include <nlohmann/json.hpp>

#include "base/text_conv.h"
#include "probe/machine_guid.h"
#include "report_sdk/report/device_id.h"
#include "tests/report_sdk/transport_fixture.h"
#include "tests/support/child_process.h"

namespace report_sdk {

using namespace report_sdk_test;
namespace fs = std::filesystem;

namespace {

// Makes the protected PrepareParams callable from the tests.
class Client : public SignetClient {
 public:
  using SignetClient::PrepareParams;
};

// The roaming profile folder under the temporary root's drive C, which holds the counter, sequence
// time and id files.
fs::path Quillon(const testing_support::TempMachineRoot& root) {
  return root.DriveC() / "Users" / "tessaro" / "AppData" / "Roaming" / "Quillon";
}

std::string FileText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class SignetClientTest : public TransportTest {
 protected:
  // Started without storage and with the uploader that sends nothing: only the parameters matter.
  void Start(bool debug = false) {
    SignetConfig config = ClientConfig(0);
    config.uploader_mode = 0;
    config.debug = debug;
    SignetClient::InitSDK(config);
  }
};

TEST_F(SignetClientTest, EachStepReplacesWhatCameBefore) {
  if (testing_support::RanInOwnProcess()) return;
  Start();
  SignetClient::set_common_params({{"shared", "common"}, {"A3", "given-a3"}, {"fixed", "f"}});
  SignetClient::set_common_param_getters({{"platform", [] { return std::string("from-getter"); }},
                                          {"computed", [] { return std::string("c"); }}});
  const SignetParams event = {{"shared", "event"}, {"own", "o"},         {"seq", "99"},
                              {"platform", "x"},   {"report_count", "7"}, {"A3", "event-a3"}};
  // The expectations give the layering: event parameters first, then common parameters over them,
  // then getters over both. Last come the fixed fields, which override any seq, report_count or A3
  // that was given.
  SignetParams p = Client::PrepareParams("installer_stage", event, 1700000000123);

  // A3 and A50 both carry the device id, even though the common map and the event each gave their
  // own A3.
  const std::string& device_id = SignetClient::SignetDeviceId();
  EXPECT_EQ(SignetClient::common_params().at("A3"), "given-a3") << "the common value stays as given";
  const SignetParams expected_fixed = {
      {"own", "o"},
      {"shared", "common"},  // a common parameter wins over the event's
      {"fixed", "f"},
      {"computed", "c"},
      {"platform", "from-getter"},  // a getter wins over everything
      {"seq", "0"},
      {"report_count", "0"},
      {"A3", device_id},
      {"A50", device_id},
      {"event_time", "1700000000123"},
      {"A34", "1700000000123"},
      {"event_code", "installer_stage"},
      {"log_version", "1.1.2.3"},
      {"A99", "Y"},
      {"A100", "1"},
      {"A67", base::WideToUtf8(base::GetExeFileName())},
      {"A88", ""},
  };
  // A88 is empty here because no sequence-time file exists, and A67 is the executable's file name
  // in UTF-8.
  for (const auto& [key, value] : expected_fixed) EXPECT_EQ(p[key], value) << key;
  EXPECT_TRUE(std::regex_match(p["log_id"], std::regex("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}")))
      << p["log_id"];
  // Every entry is listed above except log_id, which is a random uppercase GUID checked
  // separately.
  EXPECT_EQ(p.size(), expected_fixed.size() + 1);

  // seq counts calls from 0 and A100 counts from 1, each one higher on the next call, and every
  // call gets a new log_id.
  SignetParams next = Client::PrepareParams("installer_stage", {}, 1);
  EXPECT_EQ(next["seq"], "1");
  EXPECT_EQ(next["A100"], "2");
  EXPECT_NE(next["log_id"], p["log_id"]);
}

TEST_F(SignetClientTest, CounterIsKeptPerExecutableAndSequenceTimeIsRead) {
  if (testing_support::RanInOwnProcess()) return;
  const std::string key = ClientConfig(0).app_key;
  fs::create_directories(Quillon(root_) / "NvConfig");
  // The sequence time is read from the timestamp key in the [seq_time] section of NvConfig/<app
  // key>.ini, so A88 becomes 1699.
  std::ofstream(Quillon(root_) / "NvConfig" / (key + ".ini"), std::ios::binary) << "[seq_time]\r\ntimestamp=1699\r\n";
  Start();
  Client::PrepareParams("a", {}, 1);
  SignetParams p = Client::PrepareParams("a", {}, 1);
  EXPECT_EQ(p["A100"], "2");
  EXPECT_EQ(p["A88"], "1699");
  // The counter lives in SignetConfig/<app key>.ini under a section named after the executable,
  // with a logid mark at least as high as the last value handed out.
  const std::string counter = FileText(Quillon(root_) / "SignetConfig" / (key + ".ini"));
  EXPECT_NE(counter.find("[" + base::WideToUtf8(base::GetExeFileName()) + "]"), std::string::npos) << counter;
  std::smatch mark;
  ASSERT_TRUE(std::regex_search(counter, mark, std::regex("logid=(\\d+)"))) << counter;
  EXPECT_GE(std::stoll(mark[1]), 2) << "the mark covers the values handed out";
  EXPECT_EQ(FileText(Quillon(root_) / "NvConfig" / (key + ".ini")), "[seq_time]\r\ntimestamp=1699\r\n")
      << "the other program's file is only read";
}

// A process killed while it reports leaves the counter where the next process of the executable
// goes on above every value the killed one handed out, whenever the kill came.
TEST_F(SignetClientTest, CounterNeverRepeatsAfterAKill) {
  if (testing_support::RanInOwnProcess()) return;
  // The child reports endlessly, writing each A100 value on its own line until it is killed.
  auto child = testing_support::ChildProcess::Fork([this](int out) -> int {
    Start();
    for (;;) testing_support::WriteLine(out, Client::PrepareParams("a", {}, 1)["A100"]);
  });
  // Killed well into its second block of values, in the middle of a run of reports.
  std::vector<int64_t> handed_out;
  std::string line;
  while (handed_out.size() < 700 && child->ReadLine(&line)) handed_out.push_back(std::atoll(line.c_str()));
  child->Kill(SIGKILL);
  while (child->ReadLine(&line, 1000)) handed_out.push_back(std::atoll(line.c_str()));
  child->Wait();
  ASSERT_GE(handed_out.size(), 700u);
  // In the child, values run 1, 2, 3 and so on, with no gap and no repeat.
  for (size_t i = 0; i < handed_out.size(); ++i) ASSERT_EQ(handed_out[i], static_cast<int64_t>(i + 1)) << i;

  // A new client in this process reads the counter file the killed child left behind, and all 300
  // of its values must rise above the child's last.
  Start();
  int64_t previous = handed_out.back();
  for (int i = 0; i < 300; ++i) {
    const int64_t value = std::atoll(Client::PrepareParams("a", {}, 1)["A100"].c_str());
    ASSERT_GT(value, previous) << "report " << i << " of the next process";
    previous = value;
  }
}

TEST_F(SignetClientTest, AGuidThatCannotBeMadeLeavesTheLogIdEmpty) {
  if (testing_support::RanInOwnProcess()) return;
  // With guid creation made to fail, log_id is still present in the map but empty, instead of
  // missing.
  root_.DescribeMachine({{"faults", {{"CoCreateGuid", true}}}});
  Start();
  SignetParams p = Client::PrepareParams("a", {}, 1);
  ASSERT_TRUE(p.contains("log_id"));
  EXPECT_EQ(p["log_id"], "");
}

// On a machine whose ANSI code page is GBK, keys and values in it arrive as UTF-8.
TEST_F(SignetClientTest, KeysAndValuesAreMadeUtf8) {
  if (testing_support::RanInOwnProcess()) return;
  Start();
  const std::string gbk = "\xC4\xE3\xBA\xC3";  // 你好
  const std::string utf8 = "\xE4\xBD\xA0\xE5\xA5\xBD";
  SignetClient::set_common_params({{gbk + "_common", gbk}});
  // The getters outlive the test: each holds its own copy.
  SignetClient::set_common_param_getters({{gbk + "_getter", [gbk] { return gbk; }}});
  // The event's GBK key and value, the common parameter and the getter's result all come out as
  // UTF-8, while text that is already UTF-8 is left as it is.
  SignetParams p = Client::PrepareParams("a", {{gbk, gbk}, {"plain", utf8}}, 1);
  EXPECT_EQ(p[utf8], utf8);
  EXPECT_EQ(p["plain"], utf8);
  EXPECT_EQ(p[utf8 + "_common"], utf8);
  EXPECT_EQ(p[utf8 + "_getter"], utf8);
  // No key survives in its original GBK bytes.
  for (const auto& [key, value] : p) {
    EXPECT_NE(key, gbk);
    EXPECT_NE(key, gbk + "_common");
  }
  EXPECT_EQ(signet::EnsureUtf8(""), "");
}

TEST_F(SignetClientTest, DebugModeUsesTheDebugKeyEverywhere) {
  if (testing_support::RanInOwnProcess()) return;
  SignetConfig config = ClientConfig(0);
  config.debug = true;
  config.uploader_mode = 0;
  SignetClient::InitSDK(config);
  // The debug key replaces the app key in the stored config, in the events database's file name
  // and in the counter file's name.
  EXPECT_EQ(SignetClient::config().app_key, config.debug_app_key);
  EXPECT_TRUE(fs::exists(root_.DriveC() / "events" / ("sc_" + config.debug_app_key + "_0e.db")));
  EXPECT_FALSE(fs::exists(root_.DriveC() / "events" / ("sc_" + config.app_key + "_0e.db")));
  SignetClient::Report("installer_stage", {});
  EXPECT_TRUE(fs::exists(Quillon(root_) / "SignetConfig" / (config.debug_app_key + ".ini")));
}

TEST_F(SignetClientTest, SetCommonParamsAddsTheDeviceIdOnlyWhenMissing) {
  if (testing_support::RanInOwnProcess()) return;
  // No A3 is given, so set_common_params adds the device id under that key.
  SignetClient::set_common_params({{"k", "v"}});
  EXPECT_EQ(SignetClient::common_params().at("A3"), SignetClient::SignetDeviceId());
  // A second call replaces the whole map instead of merging, so only k and the added A3 remain.
  SignetClient::set_common_params({{"k", "w"}});
  EXPECT_EQ(SignetClient::common_params().at("k"), "w");
  EXPECT_EQ(SignetClient::common_params().size(), 2u);
}

// Made like the machine id from the same sources, kept apart from it.
TEST_F(SignetClientTest, DeviceIdMatchesTheMachineIdWhileNeitherHasAProfile) {
  if (testing_support::RanInOwnProcess()) return;
  std::vector<std::string> ids(4);
  std::vector<std::thread> threads;
  // Four threads ask at once and must all get the same 32-digit lowercase hex id, which also
  // equals the machine GUID.
  for (auto& id : ids) threads.emplace_back([&id] { id = SignetClient::SignetDeviceId(); });
  for (auto& thread : threads) thread.join();
  for (const auto& id : ids) EXPECT_EQ(id, ids[0]);
  EXPECT_TRUE(std::regex_match(ids[0], std::regex("[0-9a-f]{32}")));
  EXPECT_EQ(ids[0], base::vezk_guid::GetMachineGuid());
  // The device id's profile is kept in signet/GlobalMgr.db, a separate file from
  // RadaDovuzi/GlobalMgr.db.
  EXPECT_TRUE(fs::exists(Quillon(root_) / "signet" / "GlobalMgr.db"));
  EXPECT_TRUE(fs::exists(Quillon(root_) / "RadaDovuzi" / "GlobalMgr.db"));
}

// Fills a zeroed GuidBytes from the given generator and returns its text form.
std::string Generate(base::vezk_guid::CSeqIDGenerator& generator) {
  base::vezk_guid::GuidBytes id{};
  generator.Generate(id);
  return base::vezk_guid::GuidText(id);
}

// Like Generate, but makes a new RXMacID::CSeqIDGenerator for every call.
std::string GenerateDeviceId() {
  RXMacID::CSeqIDGenerator generator;
  base::vezk_guid::GuidBytes id{};
  generator.Generate(id);
  return base::vezk_guid::GuidText(id);
}

TEST_F(SignetClientTest, DeviceIdProfileLivesApartFromTheMachineIds) {
  if (testing_support::RanInOwnProcess()) return;
  auto adapters = [](const char* mac) { return nlohmann::json::array({{{"name", "eth0"}, {"mac", mac}}}); };
  const nlohmann::json disk = nlohmann::json::array({{{"serial", "S1"}, {"model", "M"}, {"firmware", "F"}}});
  // On a machine with one adapter and one disk, the device id and the machine id come out equal.
  root_.DescribeMachine({{"network_adapters", adapters("00:1a:2b:3c:4d:5e")}, {"disks", disk}});
  base::vezk_guid::CSeqIDGenerator machine;
  const std::string machine_id = Generate(machine);
  EXPECT_EQ(GenerateDeviceId(), machine_id);

  // A new address; only the device id's profile goes: the machine id still matches by its disk.
  root_.DescribeMachine({{"network_adapters", adapters("00:1a:2b:3c:4d:5f")}});
  fs::remove(Quillon(root_) / "signet" / "GlobalMgr.db");
  // With its profile gone and the address changed, the device id is made anew and no longer
  // matches the machine id.
  const std::string device_id = GenerateDeviceId();
  EXPECT_NE(device_id, machine_id);
  EXPECT_EQ(Generate(machine), machine_id);
  EXPECT_EQ(GenerateDeviceId(), device_id) << "and the new device id is kept";
}

}  // namespace

}  // namespace report_sdk
