// The environment-check poll on the fake clock, and the two store tests against the program
// stand-in playing the app store.
#include "src/tool/check_environment.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <mutex>
#include <vector>
#include <nlohmann/json.hpp>

#include "base/fake_clock.h"
#include "ipc/ipc_context.h"
#include "platform/core/process_env.h"
#include "platform/process/process.h"
#include "src/config/global_config.h"
#include "tests/support/program_standin.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_machine_root.h"

namespace tool {

namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;

// Store tests answered from a script, counted.
class ScriptedStore {
 public:
  // `working` answers the environment test in turn; past its end, false.
  explicit ScriptedStore(std::vector<bool> working, std::vector<bool> webview = {})
      : working_(std::move(working)), webview_(std::move(webview)) {}

  // Hands the poll its two tests, web view first and environment second, each answering from its
  // own script and counting its own calls.
  StoreChecks Checks() {
    return {[this] { return Next(webview_, webview_calls_); }, [this] { return Next(working_, working_calls_); }};
  }
  int webview_calls() const { return webview_calls_.load(); }
  int working_calls() const { return working_calls_.load(); }
  int calls() const { return webview_calls() + working_calls(); }

 private:
  // fetch_add returns the index before the increment, so concurrent calls each get a distinct
  // answer; any index past the script answers false.
  static bool Next(const std::vector<bool>& answers, std::atomic<int>& calls) {
    const size_t i = static_cast<size_t>(calls.fetch_add(1));
    return i < answers.size() && answers[i];
  }
  std::vector<bool> working_, webview_;
  // These are atomic because the poll's thread calls the checks while the test thread reads the
  // counts.
  std::atomic<int> webview_calls_{0}, working_calls_{0};
};

class Notified {
 public:
  CheckEnvironmentThread::StatusNotify Notify() {
    // The callback runs on the poll's thread; the mutex guards statuses_ against the test thread
    // reading at the same time.
    return [this](int32_t status) {
      std::lock_guard lock(mutex_);
      statuses_.push_back(status);
    };
  }
  // Returns a copy taken under the lock.
  std::vector<int32_t> statuses() {
    std::lock_guard lock(mutex_);
    return statuses_;
  }

 private:
  std::mutex mutex_;
  std::vector<int32_t> statuses_;
};

// Checks every 5 ms for up to 4000 steps, about 20 s of sleeping.
bool Ends(const CheckEnvironmentThread& poll) {
  for (int waited = 0; waited < 20000; waited += 5) {
    if (poll.ended()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

// Each pause of the poll follows a test of the store, so the pause that blocks once the store was
// asked `i + 1` times is the i-th (counted from 0).
bool WaitForPause(base::FakeClock& clock, const ScriptedStore& store, int i) {
  // First waits, for up to about 20000 one-millisecond sleeps, until the store has been asked more
  // than i times. Then it waits for one thread blocked on the fake clock, which is the pause after
  // that test.
  for (int waited = 0; store.calls() <= i && waited < 20000; waited += 1) std::this_thread::sleep_for(1ms);
  return store.calls() > i && clock.WaitForBlocked(1);
}

// Lets the first `pauses` pauses pass.
void PassPauses(base::FakeClock& clock, const ScriptedStore& store, int pauses) {
  for (int i = 0; i < pauses; ++i) {
    ASSERT_TRUE(WaitForPause(clock, store, i)) << "pause " << i;
    // Moving the fake clock 2 s is enough to end each pause.
    clock.Advance(2s);
  }
}

class EnvironmentCheckPoll : public ::testing::Test {
 protected:
  base::FakeClock clock_;
  // For the fixture's life, the code under test reads clock_. Declared after clock_, the override
  // is built after it and destroyed before it.
  base::ScopedClockOverride use_{clock_};
  Notified notified_;
};

TEST_F(EnvironmentCheckPoll, OneSuccessResetsTheFailureCount) {
  // 15 failures, one success, then 15 more make 31 answers. After the 30th pause the 31st test has
  // run and the poll goes on, because the success reset the count and 15 failures since then stay
  // below 16.
  std::vector<bool> answers(15, false);
  answers.push_back(true);
  answers.insert(answers.end(), 15, false);
  ScriptedStore store(answers);
  {
    // With true the poll skips the web view phase, as the zero web view calls show.
    CheckEnvironmentThread poll(true, notified_.Notify(), store.Checks());
    PassPauses(clock_, store, 30);
    ASSERT_TRUE(WaitForPause(clock_, store, 30));
    EXPECT_EQ(store.working_calls(), 31);
    EXPECT_FALSE(poll.ended());
  }
  EXPECT_TRUE(notified_.statuses().empty());
  EXPECT_EQ(store.webview_calls(), 0) << "the store ran already: no web view phase";
}

TEST_F(EnvironmentCheckPoll, TheSixteenthFailureInARowReportsStatus11Once) {
  // An empty script fails every test: after 15 pauses the 16th failure ends the poll and sends
  // status 11 once.
  ScriptedStore store({});
  CheckEnvironmentThread poll(true, notified_.Notify(), store.Checks());
  PassPauses(clock_, store, 15);
  ASSERT_TRUE(Ends(poll));
  EXPECT_EQ(store.working_calls(), 16);
  EXPECT_EQ(notified_.statuses(), std::vector<int32_t>({11}));
}

TEST_F(EnvironmentCheckPoll, AStopDuringAPauseEndsItAtOnce) {
  ScriptedStore store({true, true, true});
  auto poll = std::make_unique<CheckEnvironmentThread>(true, notified_.Notify(), store.Checks());
  PassPauses(clock_, store, 1);
  ASSERT_TRUE(WaitForPause(clock_, store, 1));
  // The stop ends the blocked pause without the clock moving, so only two environment tests ran.
  poll->RequestStop();
  EXPECT_TRUE(Ends(*poll)) << "without the clock moving";
  poll.reset();
  EXPECT_EQ(store.working_calls(), 2);
  EXPECT_TRUE(notified_.statuses().empty());
}

TEST_F(EnvironmentCheckPoll, TheWebViewPhaseGivesUpAfter15TriesAndGoesOn) {
  // With false the web view test comes first; an empty web view script fails 15 times, then the
  // environment phase runs its first test.
  ScriptedStore store({true}, {});
  {
    CheckEnvironmentThread poll(false, notified_.Notify(), store.Checks());
    PassPauses(clock_, store, 15);
    ASSERT_TRUE(WaitForPause(clock_, store, 15));
    EXPECT_EQ(store.webview_calls(), 15);
    EXPECT_EQ(store.working_calls(), 1);
  }
  EXPECT_TRUE(notified_.statuses().empty());
}

TEST_F(EnvironmentCheckPoll, AReadyWebViewEndsThatPhaseAtOnce) {
  // The third web view answer is true, so after two pauses the environment test follows.
  ScriptedStore store({true}, {false, false, true});
  CheckEnvironmentThread poll(false, notified_.Notify(), store.Checks());
  PassPauses(clock_, store, 2);
  ASSERT_TRUE(WaitForPause(clock_, store, 2));
  EXPECT_EQ(store.webview_calls(), 3);
  EXPECT_EQ(store.working_calls(), 1);
}

// The program stand-in as "Tessaro.exe", answering query 1 as the store would.
class StandInStore {
 public:
  explicit StandInStore(const json& answer, bool elevated = true) {
    testing_support::InstallProgram(kPath);
    testing_support::DescribeProgram("Tessaro.exe", {{"ipc", {{"type", 40001}, {"answers", {{"1", answer}}}}}});
    started_ = platform::SpawnProcess({kPath, u"", u"", !elevated});
    runs_ = testing_support::ProgramRuns().size();
  }
  ~StandInStore() {
    // A failed spawn leaves no process to stop.
    if (!started_.process.valid()) return;
    ::kill(static_cast<pid_t>(started_.process.pid()), SIGTERM);
    started_.process.Wait(20000);
  }
  // Once it has joined IPC.
  bool Ready() {
    // Ready needs a spawn without error and one more recorded run of Tessaro.exe.
    return started_.error == 0 && testing_support::WaitForProgramRuns("Tessaro.exe", runs_ + 1).size() == runs_ + 1;
  }

 private:
  static constexpr const char16_t* kPath = u"C:\\Program Files\\Tessaro\\Application\\Tessaro.exe";
  platform::SpawnResult started_;
  size_t runs_ = 0;
};

TEST(CtrlCodeFlags, TakenFromTheConfigurationsBits) {
  // The show-progress and env-test bits are set and the engine bit is not, so only
  // is_relate_engine reads false.
  config::GlobalConfig().ctrl_flags =
      config::kCtrlShowAppProgress | config::kCtrlRequestEnvTest | config::kCtrlRollbackFirstInstall;
  const CtrlCodeFlags& flags = GetCtrlCodeFlags();
  EXPECT_TRUE(flags.is_show_progress);
  EXPECT_FALSE(flags.is_relate_engine);
  EXPECT_TRUE(flags.is_request_envtest);
  config::GlobalConfig().ctrl_flags = config::kCtrlEngineIsTarget;
  EXPECT_FALSE(GetCtrlCodeFlags().is_relate_engine) << "taken once";
}

TEST(StoreTests, WithoutTheStoreBothFail) {
  // With no store running in the fresh root, both tests answer false.
  testing_support::TempMachineRoot root;
  EXPECT_FALSE(IsWebviewReady());
  EXPECT_FALSE(IsEnvironmentCheckWorking());
}

TEST(StoreTests, TheAnswersOfARunningStore) {
  if (testing_support::RanInOwnProcess()) return;  // it starts the process's IPC
  testing_support::TempMachineRoot root;
  ipc::Init(ipc::IpcContext::Instance(), ipc::VezkInstaller);
  RecordEnvironmentCheckStamp();  // a fresh heartbeat: only the answer decides
  struct Case {
    json answer;
    bool webview_ready;
    bool check_working;
  } cases[] = {
      {{{"state", true}, {"webview_loaded", true}}, true, true},
      {{{"state", true}}, false, true},
      {{{"state", true}, {"webview_loaded", false}}, false, true},
      {{{"state", false}, {"webview_loaded", true}}, false, false},
      {{{"state", "yes"}, {"webview_loaded", true}}, false, false},
      {{{"webview_loaded", true}}, false, false},
      {json::array({true}), false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer.dump());
    StandInStore store(c.answer);
    ASSERT_TRUE(store.Ready());
    EXPECT_EQ(IsWebviewReady(), c.webview_ready);
    // A fresh stamp before each environment check keeps the heartbeat's age from deciding.
    RecordEnvironmentCheckStamp();
    EXPECT_EQ(IsEnvironmentCheckWorking(), c.check_working);
  }
  // Closes the IPC this test started, so the process's IPC is not left running.
  ipc::Uninit(ipc::IpcContext::Instance(), false);
}

TEST(StoreTests, AStoreWithoutAdministratorRightsIsAskedInTheSession) {
  if (testing_support::RanInOwnProcess()) return;  // it starts the process's IPC
  testing_support::TempMachineRoot root;
  ipc::Init(ipc::IpcContext::Instance(), ipc::VezkInstaller);
  {
    StandInStore store(json{{"state", true}, {"webview_loaded", true}}, false);
    ASSERT_TRUE(store.Ready());
    EXPECT_TRUE(IsWebviewReady());
  }
  ipc::Uninit(ipc::IpcContext::Instance(), false);
}

TEST(StoreTests, TheCheckWorksOnlyWithAHeartbeatAtMostThreeSecondsOld) {
  if (testing_support::RanInOwnProcess()) return;  // it starts the process's IPC
  testing_support::TempMachineRoot root;
  ipc::Init(ipc::IpcContext::Instance(), ipc::VezkInstaller);
  {
    StandInStore store(json{{"state", true}});
    ASSERT_TRUE(store.Ready());
    base::FakeClock clock;
    base::ScopedClockOverride use(clock);
    // Stamped at fake time: 3 s later the check still works, and 1 ns beyond that it does not, so
    // the limit is inclusive.
    RecordEnvironmentCheckStamp();
    EXPECT_TRUE(IsEnvironmentCheckWorking());
    clock.Advance(3s);
    EXPECT_TRUE(IsEnvironmentCheckWorking());
    clock.Advance(1ns);
    EXPECT_FALSE(IsEnvironmentCheckWorking());
  }
  ipc::Uninit(ipc::IpcContext::Instance(), false);
}

}  // namespace

}  // namespace tool
