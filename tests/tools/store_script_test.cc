// Store scripts: the packets a script's steps become, the steps that do not read, and how a play
// waits, stops and ends.
#include "tools/ipc_stand_in/store_script.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>

#include "common/data/installer_app_install_state.h"
#include "ipc/ipc_context.h"
#include "tests/support/temp_machine_root.h"

namespace {

using json = nlohmann::json;
using ipc_stand_in::ReadStoreScript;
using ipc_stand_in::ScriptStep;
using std::chrono::milliseconds;

// Gathers the string under `key` from every step's data in step order; `at` and `get<std::string>`
// throw when a step lacks the key or holds a non-string there, so the callers only ask for keys
// that each step carries as a string.
std::vector<std::string> Field(const ipc_stand_in::StoreScript& script, const char* key) {
  std::vector<std::string> values;
  for (const ScriptStep& step : script) values.push_back(step.data.at(key).get<std::string>());
  return values;
}

TEST(StoreScript, AnAppInstallIsTheStoresWholeSequenceInTheInstallersShape) {
  // With percents 0.5 and 1 and total_length 1000, the one step becomes seven: INIT, one "active"
  // per percent, "complete", then the three install statuses, with completedLength going 0, 500
  // (0.5 × 1000), 1000.
  auto script = ReadStoreScript(json::parse(R"([{"app_install": {"pkgname": "com.example.game",
      "percents": [0.5, 1], "total_length": 1000, "every_ms": 20, "engine_name": "PLApp"}, "after_ms": 5}])"));
  EXPECT_EQ(Field(script, "status"), std::vector<std::string>({"INIT", "active", "active", "complete",
                                                               "BeginInstall", "Installing", "Installed"}));
  EXPECT_EQ(Field(script, "percent"), std::vector<std::string>({"0.000000", "0.500000", "1.000000", "1.000000",
                                                                "1.000000", "1.000000", "1.000000"}));
  EXPECT_EQ(Field(script, "completedLength"), std::vector<std::string>({"0", "500", "1000", "1000", "1000", "1000", "1000"}));
  for (size_t i = 0; i < script.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(script[i].msg_id, 50003);
    EXPECT_EQ(script[i].to, 10008);
    // The step's after_ms delays only the first packet; every later packet waits every_ms.
    EXPECT_EQ(script[i].wait, milliseconds(i == 0 ? 5 : 20));
    // What the installer's reader takes and its writer gives back, key for key.
    EXPECT_EQ(json(script[i].data.get<common::InstallerAppInstallState>()), script[i].data);
  }
  // Keys come out sorted, and the fields the step never named are filled with defaults such as
  // empty actualPkgname, "0" downloadSpeed and gameType 0.
  EXPECT_EQ(script[0].data.dump(),
            R"({"actualPkgname":"","completedLength":"0","downloadSpeed":"0","engineProgress":false,)"
            R"("engine_name":"PLApp","gameType":0,"installing_market":false,"percent":"0.000000",)"
            R"("pkgname":"com.example.game","status":"INIT","totalLength":"1000"})");

  // With no percents given, "until": "active" stops after the download packets, four of them, the
  // last at full percent, with no "complete" or install statuses.
  auto until_download = ReadStoreScript(json::parse(R"([{"app_install": {"pkgname": "p", "until": "active"}}])"));
  EXPECT_EQ(Field(until_download, "status"), std::vector<std::string>({"INIT", "active", "active", "active", "active"}));
  EXPECT_EQ(Field(until_download, "percent").back(), "1.000000");
}

// Each step kind picks its message: app_state 50003, installer_params 50004, env_check 50005, and
// send uses the msg it names.
TEST(StoreScript, EachStepBecomesItsMessage) {
  struct Case {
    const char* step;
    int32_t msg_id;
    const char* data;
  } cases[] = {
      {R"({"app_state": {"pkgname": "p", "status": "error", "code": 50000001}})", 50003,
       R"({"actualPkgname":"","code":50000001,"completedLength":"","downloadSpeed":"","engineProgress":false,)"
       R"("gameType":0,"installing_market":false,"percent":"","pkgname":"p","status":"error","totalLength":""})"},
      {R"({"installer_params": {"app_id": "com.example.other", "show": false}})", 50004,
       R"({"app_id":"com.example.other","pseudo_protocol":"","show":false})"},
      {R"({"installer_params": {"pseudo_protocol": "Tessaro://x"}})", 50004,
       R"({"app_id":"","pseudo_protocol":"Tessaro://x"})"},
      {R"({"env_check": {"result": 4, "msg": "no VT"}})", 50005, R"({"msg":"no VT","result":4})"},
      {R"({"env_check": {"result": 7}})", 50005, R"({"result":7})"},
      {R"({"send": {"msg": 50002, "data": {"code": 2}}})", 50002, R"({"code":2})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    // The reader takes only an array, so each single step is wrapped in one; the expected data
    // show that app_state leaves unnamed strings empty rather than "0", and that optional fields
    // such as show or msg are dropped when the step does not give them.
    auto script = ReadStoreScript(json::array({json::parse(c.step)}));
    ASSERT_EQ(script.size(), 1u);
    EXPECT_EQ(script[0].msg_id, c.msg_id);
    EXPECT_EQ(script[0].data.dump(), c.data);
  }
}

TEST(StoreScript, RepeatsWaitsAndTargets) {
  auto script = ReadStoreScript(json::parse(R"([
      {"env_check": {"result": 1}, "repeat": 3, "every_ms": 1000, "after_ms": 200, "to": 10011},
      {"wait_ms": 300, "after_ms": 50},
      {"end": true, "after_ms": 7}])"));
  // Three packets from repeat 3, one for the wait step and one for the end step.
  ASSERT_EQ(script.size(), 5u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(script[i].to, 10011);
    // The first repeat waits after_ms (200); each later repeat waits every_ms (1000).
    EXPECT_EQ(script[i].wait, milliseconds(i == 0 ? 200 : 1000));
  }
  // A wait step sends nothing: its wait_ms 300 and after_ms 50 add up to one 350 ms pause.
  EXPECT_EQ(script[3], (ScriptStep{.wait = milliseconds(350)}));
  // The end step keeps its own after_ms and carries no message.
  EXPECT_EQ(script[4], (ScriptStep{.wait = milliseconds(7), .end = true}));
}

TEST(StoreScript, StepsThatDoNotRead) {
  const char* cases[] = {
      R"({"env_check": {"result": 1}})",  // not an array
      R"([[1]])",
      R"([{"hello": 1}])",
      R"([{"env_check": {"result": 1}, "wait_ms": 5}])",
      R"([{"env_check": {"result": "3"}}])",
      R"([{"env_check": {}}])",
      R"([{"app_state": {"pkgname": "p", "percent": 0.5}}])",
      R"([{"app_state": {"pkgname": "p", "engineProgress": "yes"}}])",
      R"([{"app_state": []}])",
      R"([{"app_install": {"percents": [0.5]}}])",
      R"([{"app_install": {"pkgname": "p", "percents": [1.5]}}])",
      R"([{"app_install": {"pkgname": "p", "until": "paused"}}])",
      R"([{"installer_params": {"show": "no"}}])",
      R"([{"send": {"data": {}}}])",
      R"([{"env_check": {"result": 1}, "repeat": 0}])",
      R"([{"wait_ms": -1}])",
  };
  for (const char* c : cases) {
    SCOPED_TRACE(c);
    // Each case breaks one rule: a top level that is not an array, a step that is not an object,
    // an unknown or a second action in a step, a wrong type or a missing result, a percent above
    // 1, an unknown until, a zero repeat or a negative wait.
    EXPECT_ANY_THROW(ReadStoreScript(json::parse(c)));
  }
}

TEST(StoreScript, APlaySendsInOrderStopsOnRequestAndEndsAtAnEndStep) {
  testing_support::TempMachineRoot root;
  ipc::IpcContext store;  // nobody listens: every send fails, and is reported so
  std::mutex mutex;
  std::condition_variable reported;
  std::vector<int32_t> sent;  // under mutex
  // Called once per packet with whether it was delivered; it records the msg_id under the mutex
  // and then wakes any thread waiting on `reported`.
  const ipc_stand_in::SentReport report = [&](const ipc::IpcPacket& packet, bool delivered) {
    EXPECT_FALSE(delivered);
    {
      std::lock_guard lock(mutex);
      sent.push_back(packet.msg_id);
    }
    reported.notify_all();
  };
  // Returns a copy taken under the lock, so the play thread may keep appending.
  auto sent_now = [&] {
    std::lock_guard lock(mutex);
    return sent;
  };
  // One flag for both plays; it is still unset during the first play.
  ipc_stand_in::StopFlag stop;
  auto script = ReadStoreScript(json::parse(R"([{"env_check": {"result": 1}}, {"send": {"msg": 1}},
                                                {"end": true}, {"send": {"msg": 2}}])"));
  // The end step returns kStoreEnds before the packet after it, so msg 2 is never sent.
  EXPECT_EQ(PlayStoreScript(store, script, stop, report), ipc_stand_in::PlayEnd::kStoreEnds);
  EXPECT_EQ(sent_now(), std::vector<int32_t>({50005, 1}));

  // A stop ends a long wait at once, and nothing after it is sent.
  {
    std::lock_guard lock(mutex);
    sent.clear();
  }
  // The second packet waits ten minutes, so only the stop can end this play within the test's
  // limits.
  auto waiting = ReadStoreScript(json::parse(R"([{"send": {"msg": 1}}, {"send": {"msg": 2}, "after_ms": 600000}])"));
  // Played on its own thread so this one can set the stop while the play is waiting.
  auto play = std::async(std::launch::async, [&] { return PlayStoreScript(store, waiting, stop, report); });
  {
    // The first send is made before the stop, however busy the machine.
    std::unique_lock lock(mutex);
    ASSERT_TRUE(reported.wait_for(lock, std::chrono::seconds(30), [&] { return !sent.empty(); }));
  }
  // Once the first packet is reported, the play is in its long wait and has not returned.
  EXPECT_EQ(play.wait_for(milliseconds(50)), std::future_status::timeout);
  // Setting the flag must cut the wait short; the next line allows 30 s, far below the 600 s wait.
  stop.Set();
  ASSERT_EQ(play.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(play.get(), ipc_stand_in::PlayEnd::kStopped);
  // Only the packet sent before the stop was reported.
  EXPECT_EQ(sent_now(), std::vector<int32_t>({1}));
}

}  // namespace
