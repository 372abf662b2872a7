// The wait for the store's client to go: when it looks, what it finds, and when it gives the window
// its completion.
#include "src/wrapper/running_client_watch.h"

#include <gtest/gtest.h>

#include <signal.h>

#include "base/fake_clock.h"
#include "platform/process/process.h"
#include "tests/support/program_standin.h"
#include "tests/support/temp_machine_root.h"

namespace wrapper {

namespace {

using std::chrono::seconds;

// Seconds from the watch's start at which it looked, and at which it called on_gone.
struct Watched {
  std::vector<int64_t> looks;
  std::optional<int64_t> gone;
};

// Runs the watch on a clock that jumps to each deadline; `running` answers each look by its number.
Watched Watch(const std::function<bool(size_t look)>& running) {
  base::FakeClock clock;
  clock.SetAutoAdvance(true);
  base::ScopedClockOverride use(clock);
  const auto start = clock.Now();
  auto at = [&] { return std::chrono::duration_cast<seconds>(clock.Now() - start).count(); };
  Watched watched;
  FindRunningClient([&] { watched.gone = at(); },
                    [&] {
                      watched.looks.push_back(at());
                      return running(watched.looks.size());
                    });
  return watched;
}

TEST(FindRunningClient, LooksEveryFiveSecondsAfterFiveAndEndsWhenTheClientIsGone) {
  Watched already_gone = Watch([](size_t) { return false; });
  EXPECT_EQ(already_gone.looks, std::vector<int64_t>({10}));
  EXPECT_EQ(already_gone.gone, 10);

  Watched three_looks = Watch([](size_t look) { return look < 3; });
  EXPECT_EQ(three_looks.looks, std::vector<int64_t>({10, 15, 20}));
  EXPECT_EQ(three_looks.gone, 20);
}

// The look finds the store's client among the machine's processes, until it has gone.
TEST(FindRunningClient, FindsTheStoresClientOfTheMachine) {
  testing_support::TempMachineRoot root;
  const platform::WString store = u"C:\\Program Files\\Tessaro\\Application\\Tessaro.exe";
  testing_support::InstallProgram(store);
  testing_support::DescribeProgram("Tessaro.exe", {{"delay_ms", 600000}});
  platform::SpawnResult client = platform::SpawnProcess({store, u"", u"", false});
  ASSERT_EQ(client.error, 0u);
  ASSERT_EQ(testing_support::WaitForProgramRuns("Tessaro.exe").size(), 1u);

  Watched watched = Watch([&](size_t look) {
    const bool running = IsClientRunning();
    if (look == 2) {
      ::kill(static_cast<pid_t>(client.process.pid()), SIGTERM);
      EXPECT_EQ(client.process.Wait(20000), platform::kWaitObject0);
    }
    return running;
  });
  EXPECT_EQ(watched.looks, std::vector<int64_t>({10, 15, 20}));
  EXPECT_EQ(watched.gone, 20);
}

}  // namespace

}  // namespace wrapper
