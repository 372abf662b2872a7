// The window's queue as the threads that outlive it see it: what they post runs on the window's
// thread while it runs, and is dropped, touching nothing, once the window has gone.
#include "src/wrapper/install_window.h"

#include <gtest/gtest.h>

#include <future>

#include "base/product_env.h"
#include "src/config/global_config.h"
#include "src/installed_product.h"
#include "tests/impl/task_test_support.h"
#include "tests/support/temp_machine_root.h"

namespace {

using namespace std::chrono_literals;

class InstallWindowQueue : public ::testing::Test {
 protected:
  void SetUp() override {
    MultiInst::Instance().Init(u"Tessaro");
    ResetInstalledProductForTesting();
    ResetQuitGuardForTesting();
    GlobalConfig().install_config.install_mode = 1;
    GlobalConfig().install_config.pullup_type = 0;
  }
  void TearDown() override { ResetInstalledProductForTesting(); }

  testing_support::TempMachineRoot root_;
  impl_test::ConfigScope config_;
};

TEST_F(InstallWindowQueue, APostAfterTheWindowHasGoneIsDropped) {
  auto window = std::make_shared<InstallWindow>();
  std::function<void(std::function<void()>)> post = window->UiPoster();
  window.reset();
  bool ran = false;
  post([&] { ran = true; });
  EXPECT_FALSE(ran);
}

TEST_F(InstallWindowQueue, PostsRunOnTheWindowsThreadUntilItQuits) {
  auto window = std::make_shared<InstallWindow>();
  std::function<void(std::function<void()>)> post = window->UiPoster();
  std::promise<std::thread::id> ui_thread;
  std::future<void> exec = std::async(std::launch::async, [&] {
    ui_thread.set_value(std::this_thread::get_id());
    window->Exec();
  });
  const std::thread::id expected = ui_thread.get_future().get();
  std::promise<std::thread::id> ran_on;
  post([&] { ran_on.set_value(std::this_thread::get_id()); });
  std::future<std::thread::id> ran = ran_on.get_future();
  ASSERT_EQ(ran.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(ran.get(), expected);

  // The install's last event ends the run through the window's own queue.
  window->NotifyInstallEvent({.code = kInstStatusQuit});
  ASSERT_EQ(exec.wait_for(20s), std::future_status::ready);
  EXPECT_FALSE(window->IsVisible());
  bool ran_late = false;
  post([&] { ran_late = true; });
  window.reset();
  EXPECT_FALSE(ran_late);
}

}  // namespace
