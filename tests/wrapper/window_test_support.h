// The installer window headless, on the virtual clock, in a machine root of its own with described
// drives: its Exec runs on a thread of its own (the window's UI thread), the test drives it through
// the kit's driver and answers for the world outside through WindowServices.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/product_env.h"
#include "src/config/global_config.h"
#include "src/impl/install_interface.h"
#include "src/report/reporter.h"
#include "src/wrapper/install_window.h"
#include "tests/support/temp_machine_root.h"
#include "ui/driver.h"

namespace wrapper {

namespace window_test {

// A task whose Main runs the test's script and that counts its controls.
class ScriptedTask : public impl::InstallImpl {
 public:
  using Script = std::function<void(ScriptedTask&)>;
  ScriptedTask(std::weak_ptr<impl::IInstallNotify> notify, Script script)
      : impl::InstallImpl(std::move(notify), {config::GlobalConfig(), velmora_report::Reporter::GetInstance(),
                                              base::MultiInst::Instance()}),
        script_(std::move(script)) {}
  impl::InstErrorCode Main() override;
  void Stop() override;
  void Pause() override {}
  void Resume() override {}
  // Sends `event` to the host as the task's own notifications do (a final code also becomes the
  // task's final status).
  void Send(const impl::InstallEvent& event);
  // Holds Main until the test releases it or the task is stopped (bounded).
  void Hold();
  void Release();

  std::atomic<int> main_calls{0};
  std::atomic<int> stops{0};
  // A task in a stage that does not look at stops (the install stage): Stop only counts.
  std::atomic<bool> ignores_stop{false};
  // What happened, in order, across the task and the services ("stop", "uninstall"...).
  std::function<void(const std::string&)> note;

 private:
  Script script_;
  std::mutex mutex_;
  std::condition_variable signal_;
  bool released_ = false;
};

// Everything the window asked of the world.
struct World {
  std::mutex mutex;
  std::vector<MessageBoxRequest> boxes;
  std::deque<int> box_answers;  // answered in order; 1 (confirm) when none is queued
  // Answers the boxes in place of box_answers, when set; called outside the world's lock.
  std::function<int(const MessageBoxRequest&)> answer_box;
  std::deque<std::optional<platform::WString>> picks;
  std::vector<platform::WString> pages;
  std::vector<std::string> feedback_boxes;
  std::vector<std::string> events;  // "stop", "uninstall", "release mark" in the order they came
  std::optional<data::AppDetail> detail;
  std::vector<std::string> app_detail_asks;
  // The app-size query: its answer, and the threads it was asked on.
  std::optional<std::string> app_info;
  std::vector<std::thread::id> app_info_asks;
  std::string icon_bytes;  // what a download writes; empty: the download fails
  // How the support group's fetch answers; a fixed group when empty.
  std::function<common::SupportGroup()> support_group;
  // Takes the libcurl downloads in place of writing icon_bytes, when set (the web client's own, say).
  std::function<bool(const std::string& url, const platform::WString& path, uint64_t max_bytes)> download;
  std::function<bool(const std::string& url)> download_succeeds = [](const std::string&) { return true; };
  std::atomic<int> downloads{0};

  void Note(const std::string& what) {
    std::lock_guard lock(mutex);
    events.push_back(what);
  }
  std::vector<MessageBoxRequest> Boxes() {
    std::lock_guard lock(mutex);
    return boxes;
  }
  std::vector<std::string> Events() {
    std::lock_guard lock(mutex);
    return events;
  }
  std::vector<std::thread::id> AppInfoAsks() {
    std::lock_guard lock(mutex);
    return app_info_asks;
  }
};

// A PNG of `width` x `height` pixels of one colour.
std::string Png(int width, int height, uint32_t color);

class WindowTest : public testing::Test {
 protected:
  WindowTest();
  ~WindowTest() override;

  // The world's answers. The window's threads keep copies of them; the test ends only once every
  // copy has gone, so that no thread calls into a fixture that has gone.
  WindowServices Services();
  // Makes the window with `task_script` (none: no task) and runs its Exec on a thread of its own;
  // returns once the window is shown. False when it did not come.
  bool Start(std::optional<ScriptedTask::Script> task_script = ScriptedTask::Script{});
  // Waits (bounded) until Exec has returned.
  bool WaitForEnd();
  bool Ended();

  std::optional<ui::ControlState> Control(const std::string& name);
  bool Click(const std::string& name);
  bool Advance(std::chrono::milliseconds by);
  ui::Size WindowSize();
  // The driver's view of a control until `ready` holds (bounded, real time).
  bool WaitFor(const std::function<bool()>& ready);

  testing_support::TempMachineRoot root_;
  World world_;
  // How long the fixture's end waits for Exec to return once it has asked the window to close.
  std::chrono::milliseconds end_limit_ = std::chrono::seconds(20);
  std::shared_ptr<InstallWindow> window_;
  ScriptedTask* task_ = nullptr;
  ui::WindowHandle handle_ = 0;
  std::future<void> exec_;

 private:
  struct SavedConfig;
  std::unique_ptr<SavedConfig> saved_;
  // Held by every copy of the services handed out: its count tells whether any is left.
  std::shared_ptr<const int> services_in_use_ = std::make_shared<const int>(0);
};

}  // namespace window_test

}  // namespace wrapper
