// The window tests' fixture ends only after the window's threads have let go of the world it
// answers for: a thread that asks the world after its window ended must not find it gone.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>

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

}  // namespace
}  // namespace window_test

}  // namespace wrapper
