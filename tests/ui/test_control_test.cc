// The test-control channel: its requests through a fake Driver, its socket, and the peers it turns away.
#include "ui/test_control.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/fake_clock.h"
#include "base/logger.h"
#include "platform/core/win_error.h"
#include "platform/net/local_socket.h"
#include "tests/src/log_lines.h"
#include "tests/support/child_process.h"
#include "tests/support/fake_driver.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_machine_root.h"
#include "tests/support/ui_test_client.h"
#include "tests/ui/test_window.h"
#include "tests/ui/ui_test_support.h"
#include "ui/test_control_client.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::StartsWith;
using testing_support::ChildProcess;
using testing_support::FakeDriver;
using testing_support::TempMachineRoot;
using ui::TestControlServer;

// A connection that sends lines exactly as given, good or bad.
class RawPeer {
 public:
  explicit RawPeer(const fs::path& socket) {
    auto stream = platform::LocalStream::Connect(socket);
    EXPECT_TRUE(stream.ok()) << stream.Text();
    if (stream.ok()) stream_.emplace(std::move(*stream));
  }
  bool connected() const { return stream_.has_value(); }
  void Send(const std::string& bytes) { EXPECT_TRUE(stream_->Write(bytes).ok()); }
  // The next answer line; empty when the channel closed (or said nothing in 20 s).
  std::string Answer() {
    auto line = stream_->ReadLine(1 << 20, std::chrono::seconds(20));
    return line.ok() ? *line : std::string();
  }
  std::string Ask(const std::string& request) {
    Send(request + "\n");
    return Answer();
  }
  // True when the server ended the connection without another word.
  bool Closed() {
    auto line = stream_->ReadLine(1 << 20, std::chrono::seconds(20));
    return !line.ok() && line.error() == platform::kErrorHandleEof;
  }

 private:
  std::optional<platform::LocalStream> stream_;
};

// Three windows: two of the installer's class (11 is the newer) and a message box.
void DescribeWindows(FakeDriver& driver) {
  driver.AddWindow({7, "velmora_install", u"QuillonTessaro 安装", true, false, 664, 480});
  driver.AddWindow({9, "velmora_install_messagebox", u"提示", true, true, 464, 220});
  driver.AddWindow({11, "velmora_install", u"second", false, false, 664, 588});
  driver.SetControl(7, "install_btn", {"Button", u"立即安装", true, true, true, false, 0, 0xFFFFFFFF, ""});
  driver.SetControl(11, "install_btn", {"Button", u"立即安装", true, true, true, false, 0, 0xFFFFFFFF, ""});
  driver.SetControl(7, "close_btn", {"Button", u"", true, false, true, false, 0, 0, "img/close_btn_normal.png"});
  driver.SetControl(7, "title_label",
                    {"Label", u"安装QuillonLumora", true, true, false, false, 0, 0xFFBDBCBF, "img/zqv_title.png"});
  driver.SetControl(7, "installing_progress", {"Progress", u"", true, true, true, false, 42, 0, ""});
  driver.SetControl(9, "content_label", {"Label", std::u16string(u"a") + char16_t(0xD800), true, true, true, false, 0, 0, ""});
}

std::unique_ptr<TestControlServer> StartServer(const fs::path& socket, FakeDriver& driver) {
  auto server = TestControlServer::Start(socket, driver);
  EXPECT_TRUE(server.ok()) << server.Text();
  return server.ok() ? std::move(*server) : nullptr;
}

TEST(TestControl, RequestsGoThroughTheDriver) {
  TempMachineRoot root;
  FakeDriver driver;
  DescribeWindows(driver);
  const fs::path socket = root.dir() / "ui.sock";
  auto server = StartServer(socket, driver);
  ASSERT_NE(server, nullptr);

  struct Case {
    std::string request;
    std::string answer;  // the whole answer, or the start of its error after "!"
  };
  const std::vector<Case> cases = {
      {R"({"command":"windows"})",
       R"({"ok":true,"windows":[)"
       R"({"caption":"QuillonTessaro 安装","class":"velmora_install","handle":7,"height":480,"modal":false,"visible":true,"width":664},)"
       R"({"caption":"提示","class":"velmora_install_messagebox","handle":9,"height":220,"modal":true,"visible":true,"width":464},)"
       R"({"caption":"second","class":"velmora_install","handle":11,"height":588,"modal":false,"visible":false,"width":664}]})"},
      {R"({"command":"click","window":7,"control":"install_btn"})", R"({"ok":true})"},
      // A class name is the newest window of the class, whatever the letter case.
      {R"({"command":"click","window":"VELMORA_INSTALL","control":"install_btn"})", R"({"ok":true})"},
      {R"({"command":"click","window":7,"control":"close_btn"})",
       R"j({"error":"close_btn in window 7 was not clicked (missing, hidden or disabled)","ok":false})j"},
      {R"({"command":"click","window":99,"control":"install_btn"})", R"({"error":"no window 99","ok":false})"},
      {R"({"command":"click","window":"velmora","control":"install_btn"})",
       R"({"error":"no window of class velmora","ok":false})"},
      {R"({"command":"click","window":true,"control":"install_btn"})",
       R"({"error":"bad request: \"window\" is a handle or a class name","ok":false})"},
      {R"({"command":"click","window":-7,"control":"install_btn"})",
       R"({"error":"bad request: \"window\" is a handle or a class name","ok":false})"},
      {R"({"command":"click","control":"install_btn"})", R"({"error":"bad request: no \"window\"","ok":false})"},
      {R"({"command":"click","window":7})", R"({"error":"bad request: no \"control\"","ok":false})"},
      {R"({"command":"control","window":7,"control":"title_label"})",
       R"({"control":{"background_image":"img/zqv_title.png","enabled":false,"kind":"Label","selected":false,)"
       R"("shown":true,"text":"安装QuillonLumora","text_color":"#FFBDBCBF","value":0,"visible":true},"ok":true})"},
      {R"({"command":"control","window":"velmora_install","control":"title_label"})",
       R"({"error":"no control title_label in window 11","ok":false})"},
      {R"({"command":"control","window":7,"control":"installing_progress"})",
       R"({"control":{"background_image":"","enabled":true,"kind":"Progress","selected":false,)"
       R"("shown":true,"text":"","text_color":"#00000000","value":42,"visible":true},"ok":true})"},
      {R"({"command":"screenshot","window":9,"path":"/tmp/frame.png"})", R"({"ok":true})"},
      {R"({"command":"screenshot","window":9,"path":"frame.png"})",
       R"({"error":"bad request: \"path\" is an absolute file path","ok":false})"},
      {R"({"command":"close","window":"velmora_install_messagebox"})", R"({"ok":true})"},
      {R"({"command":"advance","ms":5000})", R"({"ok":true})"},
      {R"({"command":"advance","ms":-1})", R"({"error":"bad request: \"ms\" is a count of milliseconds","ok":false})"},
      {R"({"command":"advance","ms":"5000"})", R"({"error":"bad request: \"ms\" is a count of milliseconds","ok":false})"},
      {R"({"command":"wait","class":"velmora_install_messagebox","timeout_ms":0})", R"({"handle":9,"ok":true})"},
      {R"({"command":"wait","class":"velmora","timeout_ms":0})", R"({"error":"no window of class velmora in time","ok":false})"},
      {R"({"command":"wait","class":"velmora","timeout_ms":600001})",
       R"({"error":"bad request: \"timeout_ms\" is from 0 to 600000","ok":false})"},
      {R"({"command":"wait","timeout_ms":10})", R"({"error":"bad request: no \"class\"","ok":false})"},
      {R"({"command":"fly"})", R"({"error":"unknown command: fly","ok":false})"},
      {R"({"command":7})", R"({"error":"bad request: no \"command\"","ok":false})"},
      {R"({})", R"({"error":"bad request: no \"command\"","ok":false})"},
      {R"(["windows"])", R"({"error":"bad request: not a JSON object","ok":false})"},
      {std::string(300, '[') + std::string(300, ']'), "!bad request: nesting deeper than 256 levels"},
      {R"({"command":"windows")", "!bad request: "},
      {"{\"command\":\"\xff\"}", "!bad request: "},
      {"", "!bad request: "},
  };
  RawPeer peer(socket);
  ASSERT_TRUE(peer.connected());
  for (const Case& c : cases) {
    const std::string answer = peer.Ask(c.request);
    if (c.answer.front() == '!') {
      json parsed = json::parse(answer, nullptr, false);
      EXPECT_EQ(parsed.value("ok", true), false) << c.request;
      EXPECT_THAT(parsed.value("error", ""), StartsWith(c.answer.substr(1))) << c.request;
    } else {
      EXPECT_EQ(answer, c.answer) << c.request;
    }
  }
  EXPECT_THAT(driver.Calls(), ElementsAre("click 7 install_btn", "click 11 install_btn", "click 7 close_btn",
                                          "screenshot 9 /tmp/frame.png", "close 9", "advance 5000"));

  // Text that is not whole UTF-16 still gives a well-formed answer.
  json text = json::parse(peer.Ask(R"({"command":"control","window":9,"control":"content_label"})"), nullptr, false);
  ASSERT_TRUE(text.is_object());
  EXPECT_THAT(text["control"]["text"].get<std::string>(), StartsWith("a"));

  // Windows drawn on a display run on the real clock, which nobody moves.
  driver.UseRealClock();
  EXPECT_EQ(peer.Ask(R"({"command":"advance","ms":10})"), R"({"error":"the windows run on a real clock","ok":false})");
}

TEST(TestControl, WaitsForAWindowOnTheClock) {
  TempMachineRoot root;
  base::FakeClock clock;
  base::ScopedClockOverride use(clock);
  FakeDriver driver;
  const fs::path socket = root.dir() / "ui.sock";
  auto server = StartServer(socket, driver);
  ASSERT_NE(server, nullptr);

  // The window comes while the request waits.
  RawPeer peer(socket);
  peer.Send(R"({"command":"wait","class":"velmora_install","timeout_ms":10000})" "\n");
  ASSERT_TRUE(clock.WaitForBlocked(1));
  clock.Advance(std::chrono::seconds(3));
  ASSERT_TRUE(clock.WaitForBlocked(1));  // looked again, nothing yet
  driver.AddWindow({7, "velmora_install", u"", true, false, 664, 480});
  clock.Advance(std::chrono::milliseconds(20));
  EXPECT_EQ(peer.Answer(), R"({"handle":7,"ok":true})");

  // None comes: the answer says so once the time (in milliseconds) is up.
  peer.Send(R"({"command":"wait","class":"velmora_install_messagebox","timeout_ms":5000})" "\n");
  ASSERT_TRUE(clock.WaitForBlocked(1));
  clock.Advance(std::chrono::milliseconds(4990));
  ASSERT_TRUE(clock.WaitForBlocked(1));
  clock.Advance(std::chrono::milliseconds(10));
  EXPECT_EQ(peer.Answer(), R"({"error":"no window of class velmora_install_messagebox in time","ok":false})");

  // A server that goes ends the waits under way at once.
  peer.Send(R"({"command":"wait","class":"velmora_install_messagebox","timeout_ms":600000})" "\n");
  ASSERT_TRUE(clock.WaitForBlocked(1));
  server.reset();
  const std::string last = peer.Answer();  // the connection ends with the server, answered or not
  EXPECT_TRUE(last.empty() || last == R"({"error":"the channel stops","ok":false})") << last;
  EXPECT_FALSE(fs::exists(fs::symlink_status(socket)));
}

TEST(TestControl, BadPeersNeverStopTheChannel) {
  TempMachineRoot root;
  FakeDriver driver;
  DescribeWindows(driver);
  const fs::path socket = root.dir() / "ui.sock";
  auto server = StartServer(socket, driver);
  ASSERT_NE(server, nullptr);
  const std::string windows = R"({"command":"windows"})";

  {
    // A line past the limit is answered once, then the connection ends.
    RawPeer huge(socket);
    huge.Send(std::string(ui::kMaxTestControlRequest + 10, 'a'));
    EXPECT_EQ(huge.Answer(), R"({"ok":false,"error":"request longer than 65536 bytes"})");
    EXPECT_TRUE(huge.Closed());
  }
  {
    RawPeer half(socket);  // leaves in the middle of a request
    half.Send(R"({"command":"win)");
  }
  {
    RawPeer silent(socket);  // leaves without a word
  }
  {
    RawPeer deaf(socket);  // leaves before its answer is written
    deaf.Send(windows + "\n" + windows + "\n");
  }
  EXPECT_THAT(RawPeer(socket).Ask(windows), HasSubstr(R"("ok":true)"));
}

TEST(TestControl, ConnectionsPastTheLimitAreTurnedAway) {
  TempMachineRoot root;
  FakeDriver driver;
  DescribeWindows(driver);
  const fs::path socket = root.dir() / "ui.sock";
  auto server = StartServer(socket, driver);
  ASSERT_NE(server, nullptr);
  const std::string windows = R"({"command":"windows"})";

  // Connections past the limit are closed unanswered; once one ends, a new one is served.
  std::vector<std::unique_ptr<RawPeer>> open;
  for (size_t i = 0; i < TestControlServer::kMaxConnections; ++i) {
    open.push_back(std::make_unique<RawPeer>(socket));
    EXPECT_THAT(open.back()->Ask(windows), HasSubstr(R"("ok":true)"));
  }
  RawPeer turned_away(socket);
  EXPECT_TRUE(turned_away.Closed());
  open.pop_back();
  bool served = false;
  // The server notices the end of a connection on its own thread: a new one may still be turned
  // away for a moment.
  for (int attempt = 0; attempt < 200 && !served; ++attempt) {
    auto next = platform::LocalStream::Connect(socket);
    ASSERT_TRUE(next.ok()) << next.Text();
    if (next->Write(windows + "\n").ok()) {
      auto answer = next->ReadLine(1 << 20, std::chrono::seconds(20));
      served = answer.ok() && answer->find(R"("ok":true)") != std::string::npos;
    }
    if (!served) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(served);
  for (auto& peer : open) EXPECT_THAT(peer->Ask(windows), HasSubstr(R"("ok":true)"));
}

TEST(TestControl, SocketIsMadeOnlyWhereItIsSafe) {
  TempMachineRoot root;
  FakeDriver driver;
  const fs::path folder = root.dir() / "sockets";
  fs::create_directory(folder);
  const fs::path target = root.dir() / "precious";
  std::ofstream(target) << "keep me";

  // What a failed start leaves at the path: it must be untouched.
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> lay;
    uint32_t error;
  };
  const std::vector<Case> cases = {
      {"a file", [](const fs::path& at) { std::ofstream(at) << "data"; }, platform::kErrorAccessDenied},
      {"a link to a file", [&](const fs::path& at) { fs::create_symlink(target, at); }, platform::kErrorAccessDenied},
      {"a dangling link", [&](const fs::path& at) { fs::create_symlink(root.dir() / "nowhere", at); },
       platform::kErrorAccessDenied},
      {"a folder", [](const fs::path& at) { fs::create_directory(at); }, platform::kErrorAccessDenied},
  };
  int n = 0;
  for (const Case& c : cases) {
    const fs::path at = folder / ("s" + std::to_string(n++));
    c.lay(at);
    const auto before = fs::symlink_status(at).type();
    auto server = TestControlServer::Start(at, driver);
    EXPECT_FALSE(server.ok()) << c.what;
    EXPECT_EQ(server.error(), c.error) << c.what << ": " << server.Text();
    EXPECT_EQ(fs::symlink_status(at).type(), before) << c.what;
  }
  EXPECT_FALSE(fs::exists(root.dir() / "nowhere"));
  std::ifstream in(target);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep me");

  // Too long for a socket address.
  auto long_path = TestControlServer::Start(folder / std::string(120, 'x'), driver);
  EXPECT_EQ(long_path.error(), platform::kErrorFilenameExcedRange) << long_path.Text();

  // A folder others may change: what is checked there could be swapped before it is used.
  const fs::path open_folder = root.dir() / "open";
  fs::create_directory(open_folder);
  fs::permissions(open_folder, fs::perms::all);
  EXPECT_EQ(TestControlServer::Start(open_folder / "ui.sock", driver).error(), platform::kErrorAccessDenied);
  // With the sticky bit nobody may remove or rename another's file there.
  fs::permissions(open_folder, fs::perms::all | fs::perms::sticky_bit);
  EXPECT_TRUE(TestControlServer::Start(open_folder / "ui.sock", driver).ok());

  // The socket: this user's alone; a second listener is refused while the first runs.
  const fs::path socket = folder / "ui.sock";
  auto server = StartServer(socket, driver);
  ASSERT_NE(server, nullptr);
  struct stat st;
  ASSERT_EQ(::lstat(socket.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(TestControlServer::Start(socket, driver).error(), platform::kErrorBusy);

  // A socket left by a process that died is replaced.
  server.reset();
  EXPECT_FALSE(fs::exists(fs::symlink_status(socket)));
  auto died = ChildProcess::Fork([&](int) {
    auto left = platform::StreamListener::Listen(socket);
    std::_Exit(left.ok() ? 0 : 1);  // no destructor: the file stays
    return 1;
  });
  ASSERT_EQ(died->Wait(), 0);
  ASSERT_TRUE(fs::exists(fs::symlink_status(socket)));
  server = StartServer(socket, driver);
  ASSERT_NE(server, nullptr);
  EXPECT_THAT(RawPeer(socket).Ask(R"({"command":"windows"})"), HasSubstr(R"("ok":true)"));

  // A server removes only its own socket: something put in its place stays.
  fs::remove(socket);
  std::ofstream(socket) << "someone else's";
  server.reset();
  EXPECT_TRUE(fs::is_regular_file(socket));
}

// Only the process's own user and root are answered. Log lines need the process's one logger: the
// test runs in its own process.
TEST(TestControl, AnotherUsersPeerIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to connect as another user";
  if (testing_support::RanInOwnProcess()) return;
  TempMachineRoot root;
  base::Logger::Instance().Open("velmora_install", std::ios::app);
  FakeDriver driver;
  DescribeWindows(driver);
  // A folder another user may pass through: the socket's own mode is all that keeps them out.
  std::string pattern = (fs::temp_directory_path() / "tessaro-uictl-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const fs::path folder = pattern;
  fs::permissions(folder, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  const fs::path socket = folder / "ui.sock";
  auto server = StartServer(socket, driver);
  ASSERT_NE(server, nullptr);

  auto as_stranger = [&](bool expect_connect) {
    return ChildProcess::Fork([&, expect_connect](int out) {
      if (!testing_support::DropToAccount(65534)) return 2;
      auto stream = platform::LocalStream::Connect(socket);
      if (!stream.ok()) {
        testing_support::WriteLine(out, "connect: error " + std::to_string(stream.error()));
        return expect_connect ? 3 : 0;
      }
      // The server may have closed the connection before this is written.
      (void)stream->Write("{\"command\":\"windows\"}\n");
      auto answer = stream->ReadLine(1 << 20, std::chrono::seconds(20));
      testing_support::WriteLine(out, answer.ok() ? "answer: " + *answer : "read: error " + std::to_string(answer.error()));
      return 0;
    });
  };
  // The socket's mode keeps another user from connecting at all.
  auto kept_out = as_stranger(false);
  std::string out;
  ASSERT_TRUE(kept_out->ReadToEnd(&out));
  EXPECT_EQ(kept_out->Wait(), 0);
  EXPECT_EQ(out, "connect: error 5\n");

  // Where the mode would let them in, the peer check turns them away unanswered.
  fs::permissions(socket, fs::perms::all);
  auto stranger = as_stranger(true);
  const pid_t stranger_pid = stranger->pid();
  ASSERT_TRUE(stranger->ReadToEnd(&out));
  EXPECT_EQ(stranger->Wait(), 0);
  EXPECT_EQ(out, "read: error 38\n");

  // Root is still answered.
  EXPECT_THAT(RawPeer(socket).Ask(R"({"command":"windows"})"), HasSubstr(R"("ok":true)"));
  server.reset();
  fs::remove_all(folder);

  base::Logger::Instance().Close();
  std::vector<std::string> refusals;
  for (const auto& [function, message] : testing_support::ReadLogLines()) {
    if (message.find("test control:") == 0) refusals.push_back(message);
  }
  EXPECT_THAT(refusals, ElementsAre("test control: a peer of uid 65534 pid " + std::to_string(stranger_pid) + " refused"));
}

// What tests of real executables use: it waits for the program to listen, then drives it.
TEST(TestControl, TheTestSupportClient) {
  TempMachineRoot root;
  FakeDriver driver;
  const fs::path socket = root.dir() / "ui.sock";
  std::unique_ptr<testing_support::UiTestClient> client;
  std::thread connecting([&] { client = testing_support::UiTestClient::Connect(socket); });
  auto server = StartServer(socket, driver);
  connecting.join();
  ASSERT_NE(client, nullptr);

  EXPECT_EQ(client->WaitForWindow("velmora_install", std::chrono::milliseconds(0)), std::nullopt);
  DescribeWindows(driver);
  EXPECT_EQ(client->WaitForWindow("velmora_install"), 11u);
  EXPECT_TRUE(client->Click(7, "install_btn"));
  EXPECT_FALSE(client->Click("velmora_install", "close_btn"));
  auto title = client->Control(7, "title_label");
  ASSERT_TRUE(title.has_value());
  EXPECT_EQ((*title)["text"], "安装QuillonLumora");
  EXPECT_EQ(client->Control(7, "missing"), std::nullopt);
  EXPECT_EQ(client->Windows().size(), 3u);
  EXPECT_EQ(testing_support::UiTestSocketEnv(socket), "TESSARO_UI_TEST_SOCKET=" + socket.string());

  server.reset();
  EXPECT_EQ(client->Send({{"command", "windows"}}).value("ok", true), false);
}

// The process's channel starts from its environment, once.
TEST(TestControl, StartsFromTheEnvironmentOnce) {
  if (testing_support::RanInOwnProcess()) return;
  TempMachineRoot root;
  FakeDriver driver;
  DescribeWindows(driver);
  const fs::path socket = root.dir() / "env.sock";
  ::setenv(ui::kTestControlSocketEnv, socket.c_str(), 1);
  ui::StartTestControlFromEnvironment(driver);
  auto client = ui::TestControlClient::Connect(socket);
  ASSERT_TRUE(client.ok()) << client.Text();
  auto answer = client->Request({{"command", "wait"}, {"class", "velmora_install_messagebox"}, {"timeout_ms", 0}});
  ASSERT_TRUE(answer.ok()) << answer.Text();
  EXPECT_EQ(*answer, json({{"ok", true}, {"handle", 9}}));

  const fs::path other = root.dir() / "other.sock";
  ::setenv(ui::kTestControlSocketEnv, other.c_str(), 1);
  ui::StartTestControlFromEnvironment(driver);
  EXPECT_FALSE(fs::exists(fs::symlink_status(other)));
  ::unsetenv(ui::kTestControlSocketEnv);
}

// The process's first window brings the channel up, served by the kit's own driver.
TEST(TestControl, TheFirstWindowStartsTheChannel) {
  if (testing_support::RanInOwnProcess()) return;
  ui_test::HeadlessRoot root(ui_test::Entries{{"window.xml", R"(<Window size="200,100"><Label name="hello" text="hi"/></Window>)"}});
  const fs::path socket = root.root().dir() / "first.sock";
  ::setenv(ui::kTestControlSocketEnv, socket.c_str(), 1);
  ui_test::TestWindow window("window.xml", "first_window");
  ASSERT_TRUE(window.Create(0, u"First", {}));
  ::unsetenv(ui::kTestControlSocketEnv);
  auto client = ui::TestControlClient::Connect(socket);
  ASSERT_TRUE(client.ok()) << client.Text();
  auto answer = client->Request({{"command", "wait"}, {"class", "first_window"}, {"timeout_ms", 0}});
  ASSERT_TRUE(answer.ok()) << answer.Text();
  EXPECT_EQ(*answer, json({{"ok", true}, {"handle", window.GetHandle()}}));
}

}  // namespace
