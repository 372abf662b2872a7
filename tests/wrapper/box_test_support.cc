/*
 * Gives each box test a headless machine root, an event log, the skin archive and recorders in
 * place of the box help actions. The constructor saves the global install config and SDK product
 * before any test can change them; the destructor puts them back. Open starts `show` on an async
 * thread and waits for the window class; Result, Control and Summary then work on the `run_` and
 * `box_` that Open set. Events reads the event log back and filters it by name and card id. Each
 * help action appends to `help_` under its mutex, because the box's UI thread writes while the
 * test thread reads.
 */
#include "tests/wrapper/box_test_support.h"

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>
#include <nlohmann/json.hpp>

#include "tests/ui/test_window.h"
#include "ui/skin_archive.h"

namespace wrapper {

namespace box_test {

using namespace std::chrono_literals;

// Reads the whole file at TESSARO_SKIN_ZIP as bytes; when the file cannot be opened the result is
// an empty string, which the constructor reports as a failure.
std::string BuiltSkinZip() {
  std::ifstream in(TESSARO_SKIN_ZIP, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

BoxTest::BoxTest(std::optional<std::string> skin_zip) {
  root_.SetSettings({{"ui_backend", "headless"}});
  testing_support::EnableEventLog(root_);
  // An explicitly passed zip is used as it is, even when empty, and then fails the check below
  // just as a missing built zip would.
  const std::string zip = skin_zip ? *skin_zip : BuiltSkinZip();
  EXPECT_FALSE(zip.empty()) << "no skin zip at " << TESSARO_SKIN_ZIP;
  ui::UseSkinArchive(u"C:\\Program Files\\Tessaro", zip);
  saved_install_config_ = config::GlobalConfig().install_config;
  saved_sdk_product_ = config::GlobalConfig().sdk_product;
  // One shared recorder serves both actions, so every entry lands in one list in the order the
  // clicks asked for it.
  auto note = [this](std::string what) {
    std::lock_guard lock(help_.mutex);
    help_.asked.push_back(std::move(what));
  };
  SetBoxHelpActions({[note](const std::string& url, bool with_diagnosis) {
                       note("url " + url + (with_diagnosis ? " diagnosis" : " plain"));
                     },
                     [note](bool with_diagnosis) { note(std::string("page") + (with_diagnosis ? " diagnosis" : " plain")); }});
}

BoxTest::~BoxTest() {
  // `run_` is valid only after Open, and wait_for(0s) only polls; a box still running is asked to
  // close and given 20 s, since the future of std::async blocks in its destructor until `show`
  // returns.
  if (run_.valid() && run_.wait_for(0s) != std::future_status::ready) {
    ui::KitDriver().RequestClose(box_);
    run_.wait_for(20s);
  }
  SetBoxHelpActions({});
  config::GlobalConfig().install_config = saved_install_config_;
  config::GlobalConfig().sdk_product = saved_sdk_product_;
  ui::UseSkinArchive(u"", "");
}

ui::WindowHandle BoxTest::Open(const std::function<int()>& show, const std::string& class_name) {
  run_ = std::async(std::launch::async, show);
  // Stays 0 when no window of that class appeared, and Control and Summary then look up handle 0.
  box_ = ui_test::WaitForWindow(class_name);
  return box_;
}

int BoxTest::Result() {
  // A future can be read once: a second Result, like one without Open or with a box still up after
  // 20 s, gives -1.
  if (!run_.valid() || run_.wait_for(20s) != std::future_status::ready) return -1;
  return run_.get();
}

std::optional<ui::ControlState> BoxTest::Control(const std::string& name) { return ui::KitDriver().Control(box_, name); }

ui::WindowSummary BoxTest::Summary() {
  for (const ui::WindowSummary& window : ui::KitDriver().Windows()) {
    if (window.handle == box_) return window;
  }
  // A default summary when the box is no longer among the driver's windows, such as after it
  // closed.
  return {};
}

std::vector<testing_support::LoggedEvent> BoxTest::Events(const std::string& name, const std::string& card_id) {
  std::vector<testing_support::LoggedEvent> found;
  // Rereads the whole log on each call and keeps log order, so a caller sees every matching event
  // written so far.
  for (testing_support::LoggedEvent& event : testing_support::ReadEventLog()) {
    if (event.event == name && event.params["card_id"] == card_id) found.push_back(std::move(event));
  }
  return found;
}

}  // namespace box_test

}  // namespace wrapper
