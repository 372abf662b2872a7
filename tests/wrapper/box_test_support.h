// The boxes headless in a machine root of their own: each box runs its Show on a UI thread of its
// own while the test drives it through the kit's driver, as a user's clicks would; the help
// buttons' actions are recorded.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "src/config/global_config.h"
#include "src/wrapper/installer_box.h"
#include "tests/support/event_log.h"
#include "tests/support/temp_machine_root.h"
#include "ui/driver.h"

namespace wrapper {

namespace box_test {

// The support group the boxes offer to join.
inline const common::SupportGroup kGroup{"735612", "https://join.example/group?n=735612&k=key&t=token"};

// What the help buttons asked for: "url <link> diagnosis|plain" or "page diagnosis|plain".
struct HelpRecord {
  std::mutex mutex;
  std::vector<std::string> asked;
  std::vector<std::string> Asked() {
    std::lock_guard lock(mutex);
    return asked;
  }
};

// The skin zip as the build packs it.
std::string BuiltSkinZip();

class BoxTest : public testing::Test {
 protected:
  // `skin_zip`: the skins the kit reads (the built zip when none).
  explicit BoxTest(std::optional<std::string> skin_zip = std::nullopt);
  ~BoxTest() override;

  // Runs `show` on a thread of its own; the box's handle once it runs modal, 0 when it did not come.
  ui::WindowHandle Open(const std::function<int()>& show, const std::string& class_name);
  // The close code `show` returned (-1 when it did not return in time).
  int Result();
  std::optional<ui::ControlState> Control(const std::string& name);
  ui::WindowSummary Summary();
  // The events of `name` with the given card id, in order.
  std::vector<testing_support::LoggedEvent> Events(const std::string& name, const std::string& card_id);

  testing_support::TempMachineRoot root_;
  HelpRecord help_;
  ui::WindowHandle box_ = 0;

 private:
  std::future<int> run_;
  config::InstallConfig saved_install_config_;
  std::string saved_sdk_product_;
};

}  // namespace box_test

}  // namespace wrapper
