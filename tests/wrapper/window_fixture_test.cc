// The window tests' fixture ends only after the window's threads have let go of the world it
// answers for: a thread that asks the world after its window ended must not find it gone. A window
// that never ends fails the test with the reason, within a bounded time.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>

#include "tests/support/run_program.h"
#include "tests/wrapper/window_test_support.h"

namespace wrapper {

namespace window_test {
namespace {

using namespace std::chrono_literals;

// The fixture on its own, so that a test can watch it end.
class WatchedWindowTest : public WindowTest {
 public:
  void TestBody() override {}
  using WindowTest::Start;
  using WindowTest::WaitFor;
  using WindowTest::WaitForEnd;
  using WindowTest::end_limit_;
  using WindowTest::window_;
  using WindowTest::world_;
};

// The app's details come while the window runs, but their icon's download is still under way when
// the window has ended.
TEST(WindowFixture, WaitsForAThreadThatStillAsksTheWorldAfterTheWindowEnded) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  auto fixture = std::make_unique<WatchedWindowTest>();
  config::GConfig& config = config::GlobalConfig();
  config.install_config.app_id = "com.example.game";
  config.fetch_app_detail = true;
  fixture->world_.detail = data::AppDetail{"com.example.game", "Star Game", "", "http://icons.example/g.png", 1};
  fixture->world_.download_succeeds = [released](const std::string&) {
    released.wait();
    return true;
  };
  ASSERT_TRUE(fixture->Start(std::nullopt));
  ASSERT_TRUE(fixture->WaitFor([&] { return fixture->world_.downloads.load() == 1; }));
  fixture->window_->Close(1);
  ASSERT_TRUE(fixture->WaitForEnd());

  std::future<void> ended = std::async(std::launch::async, [&fixture] { fixture.reset(); });
  EXPECT_EQ(ended.wait_for(300ms), std::future_status::timeout) << "the world went while a thread still asked it";
  release.set_value();
  EXPECT_EQ(ended.wait_for(20s), std::future_status::ready);
}

// The quit box that the fixture's close brings up is never answered, so the window's Exec never
// returns: the fixture's end gives up after its limit and stops the test's program with the reason,
// as the window's thread still uses what the fixture would take away.
TEST(WindowFixture, AWindowThatNeverEndsFailsTheTestWithTheReason) {
  if (testing_support::ChildMark() != "never-ends") {
    const testing_support::ProgramRun run =
        testing_support::RunTestInChild("WindowFixture.AWindowThatNeverEndsFailsTheTestWithTheReason", "never-ends");
    EXPECT_EQ(run.exit_code, 1) << run.out;
    EXPECT_NE(run.out.find("the window's Exec did not return within 200 ms of its close; the test program stops here"),
              std::string::npos)
        << run.out;
    return;
  }
  auto fixture = std::make_unique<WatchedWindowTest>();
  fixture->end_limit_ = 200ms;
  std::promise<void> never;
  fixture->world_.answer_box = [unanswered = never.get_future().share()](const MessageBoxRequest&) {
    unanswered.wait();
    return 1;
  };
  ASSERT_TRUE(fixture->Start(std::nullopt));
  fixture.reset();
  ADD_FAILURE() << "the fixture ended while its window still ran";
}

}  // namespace
}  // namespace window_test

}  // namespace wrapper
