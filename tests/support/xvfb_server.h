// An X server of a test's own: Xvfb on a display number it picks itself, stopped when the object
// goes. Tests of windows on a display run their windows in a child process with DISPLAY set to it.
//
//   std::string why_not;
//   auto xvfb = testing_support::XvfbServer::Start(&why_not);
//   if (!xvfb) GTEST_SKIP() << why_not;
//   RunTestInChild(..., {}, {"DISPLAY=" + xvfb->display()});
#pragma once

#include <memory>
#include <string>

#include "tests/support/child_process.h"

namespace testing_support {

class XvfbServer {
 public:
  // None, with the reason in `why_not`, where Xvfb is missing or does not start.
  static std::unique_ptr<XvfbServer> Start(std::string* why_not, int width = 1280, int height = 800);
  ~XvfbServer();
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;

  // ":N", the value for DISPLAY.
  const std::string& display() const { return display_; }
  pid_t pid() const { return process_->pid(); }

 private:
  XvfbServer(std::unique_ptr<ChildProcess> process, std::string display)
      : process_(std::move(process)), display_(std::move(display)) {}

  std::unique_ptr<ChildProcess> process_;
  std::string display_;
};

}  // namespace testing_support
