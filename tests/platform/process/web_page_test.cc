// Web pages opened by the shell: recorded with their exact address where no desktop takes them,
// handed to the desktop's opener as one argument and never waited for where one does; and the
// desktop tools' runs with input and a time limit.
#include "platform/process/web_page.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <nlohmann/json.hpp>

#include "platform/core/environment.h"
#include "platform/core/win_error.h"
#include "platform/files/code_trust.h"
#include "platform/process/desktop_tool.h"
#include "platform/process/shell_execute.h"
#include "tests/support/temp_machine_root.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Every character a shell would take for its own, and text beyond ASCII.
constexpr char kUrl[] = "https://support.example/product/612409?nickname=%E9%9A%90&q=$(id)|\"a\";`b`&x='c'#\xe9\x9a\x90";

std::string ReadOutput(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A desktop named for the test's life, and one script standing in for a desktop tool, in a folder
// only its owner can change.
class Desktop {
 public:
  explicit Desktop(const testing_support::TempMachineRoot& root) : folder_(root.dir() / "desktop-tools") {
    fs::create_directories(folder_);
    fs::permissions(folder_, fs::perms::owner_all);
    platform::PutEnvironmentValue("DISPLAY", ":97");
    root.SetSettings({{"desktop_tools", true}});
  }
  ~Desktop() { platform::PutEnvironmentValue("DISPLAY", ""); }

  fs::path Script(const std::string& name, const std::string& body) const {
    const fs::path path = folder_ / name;
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(path, fs::perms::owner_all);
    return path;
  }
  const fs::path& folder() const { return folder_; }

 private:
  fs::path folder_;
};

class WebPage : public ::testing::Test {
 protected:
  WebPage() {
    platform::PutEnvironmentValue("DISPLAY", "");
    platform::PutEnvironmentValue("WAYLAND_DISPLAY", "");
  }
  testing_support::TempMachineRoot root_;
};

TEST_F(WebPage, WithoutADesktopTheExactAddressIsRecorded) {
  EXPECT_EQ(platform::OpenWebPage(kUrl), 0u);
  platform::ShellOpenResult opened = platform::ShellOpen({u"HTTP://Example.org/page"});
  EXPECT_EQ(opened.error, 0u);
  const std::vector<platform::OpenedWebPage> pages = platform::RecordedWebPages();
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[0].url, kUrl);
  EXPECT_EQ(pages[1].url, "HTTP://Example.org/page");
  EXPECT_EQ(pages[0].process_id, static_cast<uint32_t>(::getpid()));
}

TEST_F(WebPage, OnlyWebAddressesOpen) {
  struct Case {
    const char* url;
    uint32_t error;
  } cases[] = {
      {"ftp://example.org/file", platform::kErrorNoAssociation},
      {"file:///etc/passwd", platform::kErrorNoAssociation},
      {"javascript://alert(1)", platform::kErrorNoAssociation},
      {"https://", platform::kErrorInvalidParameter},
      {"https://example.org/a b", platform::kErrorInvalidParameter},
      {"https://example.org/\n--new-window", platform::kErrorInvalidParameter},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::OpenWebPage(c.url), c.error) << c.url;
  EXPECT_TRUE(platform::RecordedWebPages().empty());
}

TEST_F(WebPage, ADesktopsOpenerGetsTheAddressAsOneArgumentAndIsNotWaitedFor) {
  Desktop desktop(root_);
  const fs::path go = desktop.folder() / "go";
  const fs::path out = desktop.folder() / "argv";
  ASSERT_EQ(::mkfifo(go.c_str(), 0600), 0);
  // It waits for the test's word before it writes: an opener that is waited for would never get it.
  root_.SetSettings({{"url_opener", desktop.Script("opener", "read word < '" + go.string() + "'\nprintf '%s\\n' \"$#\" \"$@\" > '" +
                                                                 out.string() + ".part'\nmv '" + out.string() + ".part' '" +
                                                                 out.string() + "'").string()}});
  EXPECT_EQ(platform::OpenWebPage(kUrl), 0u);
  std::ofstream(go) << "go\n";
  for (int i = 0; i < 3000 && !fs::exists(out); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(ReadOutput(out), std::string("1\n") + kUrl + "\n");
  EXPECT_TRUE(platform::RecordedWebPages().empty());
}

TEST_F(WebPage, AnOpenerThatCannotBeTrustedOrUsedLeavesTheRecord) {
  Desktop desktop(root_);
  const fs::path writable = desktop.Script("writable", "exit 0");
  fs::permissions(writable, fs::perms::group_write, fs::perm_options::add);
  struct Case {
    const char* name;
    nlohmann::json settings;
  } cases[] = {
      {"writable by others", {{"url_opener", writable.string()}}},
      {"missing", {{"url_opener", (desktop.folder() / "none").string()}}},
      {"a relative name", {{"url_opener", "xdg-open"}}},
      {"desktop tools off", {{"url_opener", desktop.Script("fine", "exit 0").string()}, {"desktop_tools", false}}},
  };
  size_t recorded = 0;
  for (const Case& c : cases) {
    root_.SetSettings(c.settings);
    EXPECT_EQ(platform::OpenWebPage(kUrl), 0u) << c.name;
    EXPECT_EQ(platform::RecordedWebPages().size(), ++recorded) << c.name;
  }
}

// A tool runs from the descriptor its check opened, a script (which its interpreter reads through
// that descriptor) as well as a program; it gets its input, and is ended at its limit.
TEST_F(WebPage, ADesktopToolRunsWithItsInputWithinItsTime) {
  Desktop desktop(root_);
  const fs::path out = desktop.folder() / "input";
  const std::string input = "Diagnosis Path: \xe8\xaf\x8a\xe6\x96\xad\nChannel Id: 2000\n";
  auto tool = [](const fs::path& path) {
    platform::Result<platform::TrustedCodeFile> opened = platform::OpenTrustedHostCodeFile(path);
    EXPECT_TRUE(opened.ok()) << opened.Text();
    return std::move(*opened);
  };
  struct Case {
    const char* what;
    fs::path program;
    std::vector<std::string> arguments;
  } cases[] = {
      {"a script", desktop.Script("copy", "cat > '" + out.string() + "'\nprintf 'said %s' \"$1\"\nexit 3"), {"it"}},
      {"a program", "/bin/sh", {"-c", "cat > '" + out.string() + "'; printf 'said %s' \"$0\"; exit 3", "it"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(out);
    platform::Result<platform::DesktopToolEnd> copied =
        platform::RunDesktopTool(tool(c.program), {c.arguments, input, 10s, /*keep_output=*/true});
    ASSERT_TRUE(copied.ok()) << copied.Text();
    EXPECT_EQ(copied->exit_code, 3);
    EXPECT_EQ(copied->output, "said it");
    EXPECT_EQ(ReadOutput(out), input);
  }

  platform::Result<platform::DesktopToolEnd> endless =
      platform::RunDesktopTool(tool(desktop.Script("endless", "exec sleep 600")), {{}, "", 200ms});
  EXPECT_EQ(endless.error(), platform::kErrorTimeout);
  // A tool that prints without end keeps only the first part of it, and is not held up by it.
  platform::Result<platform::DesktopToolEnd> talker = platform::RunDesktopTool(
      tool(desktop.Script("talker", "head -c 1000000 /dev/zero\nexit 0")), {{}, "", 60s, true});
  ASSERT_TRUE(talker.ok()) << talker.Text();
  EXPECT_EQ(talker->output, std::string(platform::kDesktopToolOutputLimit, '\0'));
  EXPECT_EQ(platform::OpenTrustedHostCodeFile(desktop.folder() / "none").error(), platform::kErrorFileNotFound);
}

}  // namespace
