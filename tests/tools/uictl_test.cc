// tessaro-uictl against a channel served by this test over a fake Driver.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/fake_driver.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_machine_root.h"
#include "ui/test_control.h"

namespace {

namespace fs = std::filesystem;
using testing::ElementsAre;
using testing_support::FakeDriver;
using testing_support::TempMachineRoot;

TEST(Uictl, EachCommandIsOneRequest) {
  TempMachineRoot root;
  FakeDriver driver;
  // The fields show up in the windows reply below as handle, class, caption, visible, modal, width
  // and height.
  driver.AddWindow({7, "velmora_install", u"安装", true, false, 664, 480});
  driver.AddWindow({9, "velmora_install_messagebox", u"提示", true, true, 464, 220});
  // The 0xFFFFFFFF colour comes back as "#FFFFFFFF"; close_btn below has two of its flags false,
  // and its click case fails as missing, hidden or disabled.
  driver.SetControl(7, "install_btn", {"Button", u"立即安装", true, true, true, false, 0, 0xFFFFFFFF, ""});
  driver.SetControl(7, "close_btn", {"Button", u"", false, false, true, false, 0, 0, ""});
  const fs::path socket = root.dir() / "ui.sock";
  auto server = ui::TestControlServer::Start(socket, driver);
  // Text() is printed only on failure, to say why the socket could not be served.
  ASSERT_TRUE(server.ok()) << server.Text();

  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string out;
  };
  // Exit 0 is a request that succeeded, 1 one the server refused, and 2 a usage error with nothing
  // sent. A window is named by class or by handle, and the class matches regardless of case
  // (VELMORA_INSTALL finds handle 7) but only in full (velmora finds nothing).
  const std::vector<Case> cases = {
      {{"windows"}, 0,
       R"({"ok":true,"windows":[{"caption":"安装","class":"velmora_install","handle":7,"height":480,"modal":false,)"
       R"("visible":true,"width":664},{"caption":"提示","class":"velmora_install_messagebox","handle":9,)"
       R"("height":220,"modal":true,"visible":true,"width":464}]})"
       "\n"},
      {{"click", "velmora_install", "install_btn"}, 0, "{\"ok\":true}\n"},
      {{"click", "7", "close_btn"}, 1,
       R"j({"error":"close_btn in window 7 was not clicked (missing, hidden or disabled)","ok":false})j"
       "\n"},
      {{"control", "7", "install_btn"}, 0,
       R"({"control":{"background_image":"","enabled":true,"kind":"Button","selected":false,"shown":true,)"
       R"("text":"立即安装","text_color":"#FFFFFFFF","value":0,"visible":true},"ok":true})"
       "\n"},
      {{"screenshot", "9", "shots/../frame.png"}, 0, "{\"ok\":true}\n"},
      {{"close", "velmora_install_messagebox"}, 0, "{\"ok\":true}\n"},
      {{"advance", "5000"}, 0, "{\"ok\":true}\n"},
      {{"wait", "VELMORA_INSTALL", "0"}, 0, "{\"handle\":7,\"ok\":true}\n"},
      {{"wait", "velmora", "0"}, 1, "{\"error\":\"no window of class velmora in time\",\"ok\":false}\n"},
      {{"send", R"({"command":"fly"})"}, 1, "{\"error\":\"unknown command: fly\",\"ok\":false}\n"},
      // Not requests: the usage, and nothing sent.
      {{"advance", "-5"}, 2, ""},
      {{"wait", "velmora", "soon"}, 2, ""},
      {{"click", "7"}, 2, ""},
      {{"send", "not json"}, 2, ""},
      {{"fly"}, 2, ""},
      {{}, 2, ""},
  };
  for (const Case& c : cases) {
    // The socket always comes first, then the command's arguments.
    std::vector<std::string> args = {socket.string()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // The empty case runs the tool with no arguments at all, not even the socket, to get the
    // usage.
    auto run = testing_support::RunProgram(testing_support::BinPath("tessaro-uictl"), c.args.empty() ? std::vector<std::string>{} : args);
    EXPECT_EQ(run.exit_code, c.exit_code) << testing::PrintToString(c.args) << run.err;
    EXPECT_EQ(run.out, c.out) << testing::PrintToString(c.args);
  }
  // A relative picture path is taken in the caller's folder.
  EXPECT_THAT(driver.Calls(), ElementsAre("click 7 install_btn", "click 7 close_btn",
                                          "screenshot 9 " + (fs::current_path() / "frame.png").string(), "close 9",
                                          "advance 5000"));

  // No server listens on none.sock, so the tool fails to connect, exits 1 and says so on stderr
  // rather than stdout.
  auto nobody = testing_support::RunProgram(testing_support::BinPath("tessaro-uictl"),
                                            {(root.dir() / "none.sock").string(), "windows"});
  EXPECT_EQ(nobody.exit_code, 1);
  EXPECT_THAT(nobody.err, testing::StartsWith("tessaro-uictl: cannot connect to "));
}

}  // namespace
