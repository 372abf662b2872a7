// The help buttons' actions from end to end: the page recorded with its exact address, the
// diagnosis collected (before any install too), uploaded to the stand-in and put on the clipboard,
// at most one a minute by the clock; and a quit that cuts a stalled upload short.
#include "src/tool/feedback_actions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <nlohmann/json.hpp>

#include "base/fake_clock.h"
#include "base/logger.h"
#include "base/product_env.h"
#include "base/strings.h"
#include "platform/core/environment.h"
#include "platform/process/web_page.h"
#include "platform/shell/clipboard.h"
#include "src/tool/diagnosis_start.h"
#include "tests/src/log_lines.h"
#include "tests/support/devserver.h"
#include "tests/support/product_tree.h"
#include "tests/support/program_standin.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_machine_root.h"

namespace tool {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Contains;
using testing::IsSupersetOf;

constexpr char kJoinLink[] =
    "https://qun.quillon.example/join?_wv=1027&k=Xq7Rk2VbN9mT4pLc8WdF3hJs6YgA1zEu&authKey=c2VjcmV0LXRva2Vu&noverify=0&group_code=768341205";

std::string ClipboardFor(const std::string& remote_path) {
  return "Diagnosis Path: " + remote_path + "\nChannel Id: 2000\ncode-0-d0-0-d1-0-d2-0-d3-0";
}

// The customInfo value of a recorded support page, decoded: "velmora-install|<info>|null|null|null|0".
std::string CustomInfoOf(const std::string& url) {
  std::smatch found;
  if (!std::regex_search(url, found, std::regex("[?&]customInfo=([^&]*)"))) return {};
  std::string decoded;
  const std::string value = found[1];
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '%' && i + 2 < value.size()) {
      decoded += static_cast<char>(std::stoi(value.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      decoded += value[i];
    }
  }
  return decoded;
}

class FeedbackActions : public ::testing::Test {
 protected:
  FeedbackActions() {
    // Pages and the clipboard go to the machine's recorders, whatever desktop the test runs on.
    platform::PutEnvironmentValue("DISPLAY", "");
    platform::PutEnvironmentValue("WAYLAND_DISPLAY", "");
    root_.DescribeMachine({{"host_journal", false}});
    testing_support::PutArchiveLibrary(places_);
    testing_support::PutFile(testing_support::Under(places_.product_temp, u"velmora_install.log"), "the install's log");
    feedback::ResetDiagnosisThrottleForTesting();
  }
  ~FeedbackActions() override { EXPECT_TRUE(feedback::WaitForDiagnoses(60s)); }

  // The local archive of a remote path: <product temp>\TessaroDiagnosis-<id>.7z.
  fs::path LocalArchive(const std::string& remote_path) const {
    const std::string id = fs::path(remote_path).stem().string();
    return *platform::ToHostPath(places_.product_temp + platform::Utf8ToUtf16("TessaroDiagnosis-" + id + ".7z"));
  }

  // The uploads stored by the stand-in, once `count` have come: each equal to its local archive.
  std::vector<std::string> UploadedPaths(size_t count) const {
    EXPECT_TRUE(feedback::WaitForDiagnoses(60s));
    std::vector<std::string> paths;
    for (const nlohmann::json& stored : server_.WaitForDiagnosisUploads(count)) {
      const std::string remote = stored["remote_path"];
      paths.push_back(remote);
      EXPECT_EQ(testing_support::ReadHostFile(stored["file"].get<std::string>()),
                testing_support::ReadHostFile(LocalArchive(remote)))
          << remote;
      EXPECT_THAT(testing_support::ArchiveNames(stored["file"].get<std::string>()),
                  IsSupersetOf({"diagnosis.log", "[temp-install]velmora_install.log"}))
          << remote;
    }
    return paths;
  }

  testing_support::TempMachineRoot root_;
  testing_support::Devserver server_{root_};
  testing_support::ProductPlaces places_ = testing_support::RecordProduct();
  base::FakeClock clock_;
  base::ScopedClockOverride use_clock_{clock_};
};

TEST_F(FeedbackActions, PressesWithinAMinuteStartOneDiagnosis) {
  ASSERT_TRUE(server_.ready());
  feedback::OpenFeedbackPage(true);
  clock_.Advance(10s);
  feedback::OpenFeedbackPage(true);
  ASSERT_EQ(platform::RecordedWebPages().size(), 2u);
  const std::string first = CustomInfoOf(platform::RecordedWebPages()[0].url);
  const std::string second = CustomInfoOf(platform::RecordedWebPages()[1].url);
  const std::regex form(R"(velmora-install\|(tessaro/diagnosis/[0-9]{4}/[0-9]{2}/[0-9]{2}/[0-9a-f]{32}/[0-9]{17}\.7z)\|null\|null\|null\|0)");
  std::smatch path;
  ASSERT_TRUE(std::regex_match(first, path, form)) << first;
  const std::string remote = path[1];
  // The second press names the diagnosis that is really on its way.
  EXPECT_EQ(second, first);
  EXPECT_EQ(UploadedPaths(1), std::vector<std::string>{remote});
  EXPECT_EQ(platform::RecordedClipboardText(), ClipboardFor(remote));

  // A minute after the first start, a press starts the next one.
  clock_.Advance(50s);
  feedback::OpenFeedbackPage(true);
  const std::string third = CustomInfoOf(platform::RecordedWebPages().back().url);
  ASSERT_TRUE(std::regex_match(third, path, form)) << third;
  EXPECT_NE(path[1], remote);
  EXPECT_EQ(UploadedPaths(2), (std::vector<std::string>{remote, path[1]}));
}

TEST_F(FeedbackActions, WithoutTheOptionThePageCarriesTheErrorCodeAndNothingElseHappens) {
  ASSERT_TRUE(server_.ready());
  ASSERT_EQ(testing_support::RunMachineTool(root_.dir(), {"clipboard", "set", "the user's own"}).exit_code, 0);
  feedback::OpenFeedbackPage(false);
  feedback::OpenUrlWithDiagnosis(kJoinLink, false);
  ASSERT_EQ(platform::RecordedWebPages().size(), 2u);
  EXPECT_EQ(CustomInfoOf(platform::RecordedWebPages()[0].url),
            "velmora-install|code-0-d0-0-d1-0-d2-0-d3-0|null|null|null|0");
  EXPECT_EQ(platform::RecordedWebPages()[1].url, kJoinLink);
  EXPECT_EQ(platform::RecordedClipboardText(), "the user's own");
  EXPECT_TRUE(feedback::WaitForDiagnoses(0ms));
  EXPECT_EQ(server_.DiagnosisStats()["uploads"], 0);
}

TEST_F(FeedbackActions, TheJoinLinkOpensAsItIsAndTheDiagnosisFollowsWhateverTheClipboardDoes) {
  ASSERT_TRUE(server_.ready());
  struct Case {
    const char* name;
    bool clipboard_held;
  } cases[] = {{"a free clipboard", false}, {"a clipboard another program holds", true}};
  std::vector<std::string> uploaded;
  for (const Case& c : cases) {
    ASSERT_EQ(testing_support::RunMachineTool(root_.dir(), {"clipboard", "set", "the user's own"}).exit_code, 0);
    root_.DescribeMachine({{"clipboard_fail", c.clipboard_held ? nlohmann::json("OpenClipboard") : nlohmann::json()}});
    feedback::OpenUrlWithDiagnosis(kJoinLink, true);
    EXPECT_EQ(platform::RecordedWebPages().back().url, kJoinLink) << c.name;
    const std::vector<std::string> paths = UploadedPaths(uploaded.size() + 1);
    ASSERT_EQ(paths.size(), uploaded.size() + 1) << c.name;
    uploaded = paths;
    EXPECT_EQ(platform::RecordedClipboardText(), c.clipboard_held ? "the user's own" : ClipboardFor(paths.back()))
        << c.name;
    clock_.Advance(60s);
  }
}

// A join link that is no web address is never handed to the shell, whose "open" of a program's path
// (here the program stand-in at a path the user chose) would run it with the installer's rights.
// Each refusal is logged without the link, and the diagnosis the user asked for still follows.
TEST_F(FeedbackActions, AJoinLinkThatIsNoWebAddressIsRefusedAndTheDiagnosisStillFollows) {
  if (testing_support::RanInOwnProcess()) return;  // the log's place stays for the process
  ASSERT_TRUE(server_.ready());
  testing_support::InstallProgram(u"C:\\Users\\tessaro\\evil.exe");
  const char* const links[] = {
      "C:\\Users\\tessaro\\evil.exe",
      "\\\\?\\C:\\Users\\tessaro\\evil.exe",
      "evil.exe",
      "file:///C:/Users/tessaro/evil.exe",
      "tessaro://evil",
      " https://qun.quillon.example/join",
      "https://qun.quillon.example/join?k=a b",
  };
  base::Logger::Instance().Open("velmora_install", std::ios::app);
  for (const char* link : links) feedback::OpenUrlWithDiagnosis(link, false);
  feedback::OpenUrlWithDiagnosis(links[0], true);
  base::Logger::Instance().Close();

  EXPECT_TRUE(testing_support::ProgramRuns().empty());
  EXPECT_TRUE(platform::RecordedWebPages().empty());
  const std::vector<std::pair<std::string, std::string>> lines = testing_support::ReadLogLines();
  EXPECT_EQ(
      std::count_if(lines.begin(), lines.end(),
                    [](const auto& line) { return line.second == "refused to open a link that is no web address"; }),
      static_cast<long>(std::size(links)) + 1);
  for (const auto& line : lines) EXPECT_EQ(line.second.find("evil"), std::string::npos) << line.second;
  const std::vector<std::string> uploaded = UploadedPaths(1);
  ASSERT_EQ(uploaded.size(), 1u);
  EXPECT_EQ(platform::RecordedClipboardText(), ClipboardFor(uploaded[0]));
}

// Before any install has written the archive library out (a start-up step failed, say), the path
// on the clipboard still names an archive that arrives.
TEST_F(FeedbackActions, ADiagnosisAskedForBeforeAnyInstallStillArrives) {
  ASSERT_TRUE(server_.ready());
  fs::remove(*platform::ToHostPath(testing_support::Under(places_.engine, u"7za.dll")));
  feedback::OpenUrlWithDiagnosis(kJoinLink, true);
  const std::vector<std::string> paths = UploadedPaths(1);
  ASSERT_EQ(paths.size(), 1u);
  EXPECT_EQ(platform::RecordedClipboardText(), ClipboardFor(paths[0]));
}

// Any account that writes a log folder can plant a log whose name is not UTF-8: the diagnosis still
// gives its archive (the odd log under its name made valid), the upload and the path to paste.
TEST_F(FeedbackActions, ALogWhoseNameIsNotUtf8StillGivesTheArchiveTheUploadAndTheClipboard) {
  ASSERT_TRUE(server_.ready());
  const platform::WString image_logs =
      testing_support::Under(base::MultiInst::Instance().GetComponentDir(base::kComponentImage, false), u"logs");
  testing_support::PutFile(testing_support::Under(image_logs, u"plain.log"), "plain");
  std::ofstream(*platform::ToHostPath(image_logs) / "bad-\xFF.log", std::ios::binary) << "odd";

  feedback::OpenUrlWithDiagnosis(kJoinLink, true);
  ASSERT_TRUE(feedback::WaitForDiagnoses(60s));
  const std::string clipboard = platform::RecordedClipboardText().value_or("");
  std::smatch path;
  ASSERT_TRUE(std::regex_search(clipboard, path, std::regex("^Diagnosis Path: (\\S+)\n"))) << clipboard;
  const std::string remote = path[1];
  EXPECT_EQ(clipboard, ClipboardFor(remote));
  ASSERT_TRUE(fs::exists(LocalArchive(remote))) << "the clipboard names an archive that is not there: " << remote;
  EXPECT_EQ(server_.DiagnosisStats()["uploads"], 1);
  ASSERT_EQ(UploadedPaths(1), std::vector<std::string>{remote});
  EXPECT_THAT(testing_support::ArchiveNames(LocalArchive(remote)),
              IsSupersetOf({"diagnosis.log", "[temp-install]velmora_install.log", "[image]plain.log",
                            "[image]bad-\xEF\xBF\xBD.log"}));
  EXPECT_EQ(testing_support::ArchiveEntry(LocalArchive(remote), "[image]bad-\xEF\xBF\xBD.log"), "odd");
}

// With no archive (its folder is a link, which is never written through), the clipboard gets the
// facts without a path, nothing is sent, and a press within the minute names no archive either:
// neither on the clipboard nor on the support page.
TEST_F(FeedbackActions, WhenNoArchiveCanBeMadeTheClipboardNamesNone) {
  ASSERT_TRUE(server_.ready());
  const fs::path temp = *platform::ToHostPath(places_.product_temp);
  const fs::path elsewhere = temp.parent_path() / "elsewhere";
  fs::rename(temp, elsewhere);
  fs::create_directory_symlink(elsewhere, temp);
  ASSERT_EQ(testing_support::RunMachineTool(root_.dir(), {"clipboard", "set", "the user's own"}).exit_code, 0);
  const std::string facts = "Channel Id: 2000\ncode-0-d0-0-d1-0-d2-0-d3-0";

  feedback::OpenUrlWithDiagnosis(kJoinLink, true);
  ASSERT_TRUE(feedback::WaitForDiagnoses(60s));
  EXPECT_EQ(platform::RecordedClipboardText(), facts);
  for (const auto& entry : fs::directory_iterator(elsewhere)) {
    EXPECT_NE(entry.path().filename().string().rfind("TessaroDiagnosis", 0), 0u) << entry.path();
  }

  clock_.Advance(10s);
  ASSERT_EQ(testing_support::RunMachineTool(root_.dir(), {"clipboard", "set", "the user's own"}).exit_code, 0);
  feedback::OpenFeedbackPage(true);
  EXPECT_EQ(platform::RecordedClipboardText(), facts);
  EXPECT_EQ(CustomInfoOf(platform::RecordedWebPages().back().url),
            "velmora-install|code-0-d0-0-d1-0-d2-0-d3-0|null|null|null|0");
  EXPECT_TRUE(feedback::WaitForDiagnoses(60s));
  EXPECT_EQ(server_.DiagnosisStats()["uploads"], 0);
}

TEST(FeedbackQuit, AStalledUploadIsCutShortAndTheJoinLinkNeverLogged) {
  if (testing_support::RanInOwnProcess()) return;  // the quit's switch stays for the process
  platform::PutEnvironmentValue("DISPLAY", "");
  platform::PutEnvironmentValue("WAYLAND_DISPLAY", "");
  testing_support::TempMachineRoot root;
  root.DescribeMachine({{"host_journal", false}});
  testing_support::Devserver server(root);
  ASSERT_TRUE(server.ready());
  const testing_support::ProductPlaces places = testing_support::RecordProduct();
  testing_support::PutArchiveLibrary(places);
  ASSERT_TRUE(server.AddFault({{"path", "/upload/callback_log"}, {"delay_ms", 600000}}));
  base::Logger::Instance().Open("velmora_install", std::ios::app);

  feedback::OpenUrlWithDiagnosis(kJoinLink, true);
  // Once the upload is held by the endpoint, the quit comes.
  for (int i = 0; i < 6000 && server.Stats().value("in_progress", 0) == 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(server.Stats().value("in_progress", 0), 1);
  EXPECT_TRUE(feedback::StopDiagnoses(30s));
  base::Logger::Instance().Close();

  std::vector<std::pair<std::string, std::string>> lines = testing_support::ReadLogLines();
  EXPECT_THAT(lines, Contains(std::make_pair(std::string("Upload"),
                                             std::string("upload diagnosis fail, error code [42], http code [0]"))));
  const std::string log = testing_support::ReadHostFile(*platform::ToHostPath(places.product_temp + u"velmora_install.log"));
  EXPECT_EQ(log.find("authKey"), std::string::npos) << log;
  EXPECT_EQ(log.find("c2VjcmV0LXRva2Vu"), std::string::npos) << log;
}

// What a diagnosis cut short by the quit packs is never sent: the clipboard is left as it was.
TEST(FeedbackQuit, ADiagnosisAfterTheQuitLeavesTheClipboardAlone) {
  if (testing_support::RanInOwnProcess()) return;  // the quit's switch stays for the process
  platform::PutEnvironmentValue("DISPLAY", "");
  platform::PutEnvironmentValue("WAYLAND_DISPLAY", "");
  testing_support::TempMachineRoot root;
  root.DescribeMachine({{"host_journal", false}});
  testing_support::Devserver server(root);
  ASSERT_TRUE(server.ready());
  testing_support::RecordProduct();
  ASSERT_EQ(testing_support::RunMachineTool(root.dir(), {"clipboard", "set", "the user's own"}).exit_code, 0);

  ASSERT_TRUE(feedback::StopDiagnoses(0ms));
  feedback::OpenUrlWithDiagnosis(kJoinLink, true);
  EXPECT_TRUE(feedback::WaitForDiagnoses(60s));
  EXPECT_EQ(platform::RecordedClipboardText(), "the user's own");
  EXPECT_EQ(server.DiagnosisStats()["uploads"], 0);
}

}  // namespace

}  // namespace tool
