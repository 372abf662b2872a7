// The installer window's own quit while the close button is locked (components installing): the
// lock keeps the user's close out, never the quit, whichever way the quit comes; a quit from
// another thread takes the window out of sight before it waits for the task.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <thread>

#include "base/fake_clock.h"
#include "tests/support/run_program.h"
#include "tests/wrapper/window_test_support.h"

namespace wrapper {

namespace window_test {
namespace {

using namespace std::chrono_literals;

// A task that starts installing two components and then waits for the test (or a stop).
ScriptedTask::Script TwoComponentsInstalling() {
  return [](ScriptedTask& task) {
    task.Send({.code = impl::kInstStatusInstallStart, .component_count = 2});
    task.Hold();
  };
}

enum class QuitWay {
  kStoreStop,       // the store's stop over IPC reaches Quit on a handler thread
  kChildInstaller,  // message 1044 from another process, the quit a second later
  kTaskEvent,       // the run's own quit event, handled on the window's thread
};

const char* QuitWayName(QuitWay way) {
  switch (way) {
    case QuitWay::kStoreStop:
      return "StoreStop";
    case QuitWay::kChildInstaller:
      return "ChildInstaller";
    case QuitWay::kTaskEvent:
      return "TaskEvent";
  }
  return "";
}

void PrintTo(QuitWay way, std::ostream* out) { *out << QuitWayName(way); }

class LockedQuitTest : public WindowTest {
 protected:
  // Starts the install and waits until the close button is locked.
  bool StartLocked() {
    config::GlobalConfig().install_config.auto_authorize = 1;
    return Start(TwoComponentsInstalling()) && Click("install_btn") && WaitFor([this] {
             const std::optional<ui::ControlState> close = Control("close_btn");
             return close && !close->enabled && !close->visible;
           });
  }
  bool WindowVisible() {
    for (const ui::WindowSummary& window : ui::KitDriver().Windows()) {
      if (window.handle == handle_) return window.visible;
    }
    return false;
  }
};

class LockedWindowQuit : public LockedQuitTest, public testing::WithParamInterface<QuitWay> {};

TEST_P(LockedWindowQuit, EndsTheWindowThoughTheUsersCloseIsLockedOut) {
  ASSERT_TRUE(StartLocked());
  // The desktop's close is swallowed: handled on the window's thread before the driver's next call.
  ASSERT_TRUE(ui::KitDriver().RequestClose(handle_));
  ASSERT_TRUE(Control("close_btn"));
  EXPECT_TRUE(world_.Boxes().empty());
  EXPECT_FALSE(Ended());
  EXPECT_EQ(task_->stops.load(), 0);

  switch (GetParam()) {
    case QuitWay::kStoreStop:
      std::thread([window = window_] { window->Quit(); }).join();
      break;
    case QuitWay::kChildInstaller: {
      const auto post =
          testing_support::RunMachineTool(root_.dir(), {"window", "post", std::to_string(handle_), "1044"});
      ASSERT_EQ(post.exit_code, 0) << post.err;
      ASSERT_TRUE(WaitFor([this] { return task_->finished(); }));
      ASSERT_TRUE(Advance(1000ms));
      break;
    }
    case QuitWay::kTaskEvent:
      window_->NotifyInstallEvent({.code = impl::kInstStatusQuit});
      break;
  }
  ASSERT_TRUE(WaitForEnd()) << "the window's quit was held by the lock";
  EXPECT_TRUE(world_.Boxes().empty()) << "a quit asks nobody";
  EXPECT_THAT(world_.Events(), testing::UnorderedElementsAre("stop", "release mark"));
}

INSTANTIATE_TEST_SUITE_P(Ways, LockedWindowQuit,
                         testing::Values(QuitWay::kStoreStop, QuitWay::kChildInstaller, QuitWay::kTaskEvent),
                         [](const testing::TestParamInfo<QuitWay>& info) { return QuitWayName(info.param); });

// The store's stop during the install stage, which does not look at stops: the quit gives the task
// 3 s (on the clock the test moves), and the window is out of sight all that time.
TEST_F(LockedQuitTest, AQuitFromAnotherThreadHidesTheWindowBeforeItWaitsForTheTask) {
  base::FakeClock clock;
  base::ScopedClockOverride use(clock);
  ASSERT_TRUE(StartLocked());
  task_->ignores_stop = true;
  ASSERT_TRUE(WindowVisible());

  std::thread quit([window = window_] { window->Quit(); });
  const bool waiting = clock.WaitForBlocked(1);
  EXPECT_TRUE(waiting) << "the quit does not wait for the task";
  EXPECT_TRUE(WaitFor([this] { return !WindowVisible(); })) << "still in sight while the quit waits";
  EXPECT_FALSE(Ended());
  clock.Advance(3s);
  quit.join();
  ASSERT_TRUE(WaitForEnd());
  EXPECT_EQ(task_->stops.load(), 1);
  // The task was let go; its thread ends once the test releases it.
  EXPECT_TRUE(window_->TaskStillRunning());
  task_->Release();
  EXPECT_TRUE(WaitFor([this] { return !window_->TaskStillRunning(); }));
}

// The store's stop may come while the window is still being made, on a thread that nothing orders
// against the window's own: the quit reads which thread is the window's as Exec sets it.
TEST_F(LockedQuitTest, AStopAsTheWindowStartsStopsTheTask) {
  window_ = std::make_shared<InstallWindow>(Services());
  auto task = std::make_unique<ScriptedTask>(window_, ScriptedTask::Script{});
  task_ = task.get();
  window_->SetInstallImpl(std::move(task));
  std::thread stop([window = window_] { window->Quit(); });
  exec_ = std::async(std::launch::async, [window = window_] { window->Exec(); });
  stop.join();
  EXPECT_EQ(task_->stops.load(), 1);
  EXPECT_EQ(task_->main_calls.load(), 0) << "no install after the stop";
  // The window quit, or, where it was made after the stop, closes without asking.
  ASSERT_TRUE(WaitFor([this] {
    for (const ui::WindowSummary& window : ui::KitDriver().Windows()) {
      if (window.class_name == "velmora_install" && window.modal) handle_ = window.handle;
    }
    return handle_ != 0 || Ended();
  }));
  if (!Ended()) {
    EXPECT_TRUE(ui::KitDriver().RequestClose(handle_));
  }
  ASSERT_TRUE(WaitForEnd());
  EXPECT_TRUE(world_.Boxes().empty());
}

}  // namespace
}  // namespace window_test

}  // namespace wrapper
