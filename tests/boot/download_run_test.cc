// The installer as a process in its download-only run: the component list from the stand-in, the
// packages downloaded and checked, the states the store SDK (20001) records, the exit code, and the
// pause, resume and stop that a peer sends over IPC.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "base/md5.h"
#include "base/product_env.h"
#include "base/registry.h"
#include "tests/boot/installer_run.h"
#include "tests/support/devserver.h"
#include "tests/support/json_lines.h"
#include "tests/support/program_standin.h"
#include "tests/support/pseudo_random_bytes.h"

namespace boot {

namespace {

namespace fs = std::filesystem;
using namespace boot_test;
using json = nlohmann::json;

// The engine package's size; its bytes come from a fixed seed (11), so the package served and the
// digest it is checked against always hold the same content.
constexpr size_t kEngineSize = 1500000;

class DownloadRun : public ::testing::Test {
 protected:
  // Runs before each test body. It prepares the machine and writes the engine into the packages
  // folder that every Devserver in these tests is given, so the package exists before any server
  // starts.
  DownloadRun() {
    PrepareMachine(root_);
    fs::create_directories(Packages());
    std::ofstream(Packages() / "Application.7z", std::ios::binary) << engine_;
  }

  fs::path Packages() const { return root_.dir() / "packages"; }
  std::string EngineDigest() const { return base::Md5Hex(engine_.data(), static_cast<int32_t>(engine_.size())); }
  // The client-update answer: the engine alone, at `url` (the stand-in's file route when empty).
  json Manifest(const std::string& url = "") const {
    json engine = {{"type", 1}, {"name", "Application"}, {"version", "1.0"}, {"file", "Application.7z"}};
    if (!url.empty()) engine["url"] = url;
    return {{"client_update", {{"default", {{"version", "3.1.0.0"}, {"components", {engine}}}}}}};
  }
  // The store SDK, recording what it gets.
  std::unique_ptr<ChildProcess> SdkPeer() const {
    // Waiting for "ready" before returning means the peer already listens when the installer
    // starts, so the first status (INIT) is recorded rather than lost.
    auto peer = ChildProcess::Spawn(
        {testing_support::BinPath("tessaro-ipc-peer").string(), "--type", "20001", "--record", Record().string()});
    EXPECT_TRUE(peer->WaitForLine("ready"));
    return peer;
  }
  fs::path Record() const { return root_.dir() / "sdk.jsonl"; }
  std::vector<std::string> RecordedStatuses() const {
    std::vector<std::string> statuses;
    // A run that has recorded nothing yet yields no statuses, not an error, so the polling below
    // can start before the peer writes anything.
    if (!fs::exists(Record())) return statuses;
    for (const json& packet : testing_support::ReadJsonLines(Record())) {
      // A packet counts when its msg_id is 80001 or when it has a data member. The status is read
      // from data when present, else from the packet itself: {"msg_id":80001,"status":"INIT"}
      // gives "INIT", and {"data":{"status":"active"}} gives "active".
      if (packet.value("msg_id", 0) == 80001 || packet.contains("data")) {
        const json& data = packet.contains("data") ? packet["data"] : packet;
        if (data.is_object() && data.contains("status")) statuses.push_back(data["status"].get<std::string>());
      }
    }
    return statuses;
  }
  // The peer records on its own thread: whether it has recorded `count` of `status` within a minute.
  bool WaitForStatus(const std::string& status, size_t count = 1) const {
    // 600 polls, 100 ms apart, make the one-minute limit; each poll rereads the whole record.
    for (int i = 0; i < 600; ++i) {
      const auto statuses = RecordedStatuses();
      if (static_cast<size_t>(std::count(statuses.begin(), statuses.end(), status)) >= count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }
  // Every file of that name under drive C.
  std::vector<fs::path> Downloaded(const std::string& name) const {
    std::vector<fs::path> found;
    // Searching all of drive C keeps the test independent of the folder the installer downloads
    // into; a duplicate copy anywhere shows up as a second match.
    for (const auto& entry : fs::recursive_directory_iterator(root_.DriveC())) {
      if (entry.path().filename() == name) found.push_back(entry.path());
    }
    return found;
  }
  static std::string FileDigest(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return base::Md5Hex(bytes.data(), static_cast<int32_t>(bytes.size()));
  }

  testing_support::TempMachineRoot root_;
  const std::string engine_ = testing_support::PseudoRandomBytes(kEngineSize, 11);
};

TEST_F(DownloadRun, DownloadsChecksAndPublishesInitActiveCompleteThenExits0) {
  testing_support::Devserver server(root_, Manifest(), Packages());
  ASSERT_TRUE(server.ready());
  auto peer = SdkPeer();
  ASSERT_EQ(RunInstaller({"--mode", "2", "--install-action", "1"}, std::chrono::seconds(90)), 0);
  // The peer records on its own thread, so the test waits for "complete" before killing it;
  // killing first could drop the last record.
  EXPECT_TRUE(WaitForStatus("complete"));
  peer->Kill(SIGTERM);
  peer->Wait();

  const std::vector<fs::path> files = Downloaded("Application.7z");
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(FileDigest(files[0]), EngineDigest());
  const std::vector<std::string> statuses = RecordedStatuses();
  // At least INIT, one active and complete. Every status between the first and the last must be
  // active: INIT, active, active, complete passes, while a paused at index 2 fails and reports 2.
  ASSERT_GE(statuses.size(), 3u);
  EXPECT_EQ(statuses.front(), "INIT");
  EXPECT_EQ(statuses.back(), "complete");
  for (size_t i = 1; i + 1 < statuses.size(); ++i) EXPECT_EQ(statuses[i], "active") << i;
}

TEST_F(DownloadRun, ACompletedRunStartsTheStoreWithItsWindowUrl) {
  base::MultiInst::Instance().Init(u"Tessaro");
  base::MultiInst::Instance().SetInstallPath(u"C:\\Program Files\\Tessaro");
  testing_support::InstallProgram(u"C:\\Program Files\\Tessaro\\Application\\1.2.3.4\\Tessaro.exe");
  base::reg::SetString(base::reg::Hive::kLocalMachine,
                       base::MultiInst::Instance().GetRegKey(base::kComponentApplication), u"Version", u"1.2.3.4");
  testing_support::Devserver server(root_, Manifest(), Packages());
  ASSERT_TRUE(server.ready());
  ASSERT_EQ(RunInstaller({"--mode", "2", "--install-action", "1"}, std::chrono::seconds(90)), 0);

  const auto runs = testing_support::WaitForProgramRuns("Tessaro.exe");
  ASSERT_EQ(runs.size(), 1u);
  const std::string url = runs[0]["argv"][4];
  EXPECT_TRUE(url.starts_with("Tessaro://client/windowActive?")) << url;
  EXPECT_EQ(runs[0]["argv"][2], "1002") << "started as the store's launcher starts it";
}

TEST_F(DownloadRun, APeersPauseResumeAndStopAreObeyedAndTheStopEndsWith102) {
  // Packages from one stand-in's package host, slowed down; the services from a second one.
  testing_support::Devserver packages(root_, json::object(), Packages());
  ASSERT_TRUE(packages.ready());
  ASSERT_TRUE(packages.AddPackageFault({{"path", "/pkg/Application.7z"}, {"method", "GET"}, {"rate", 20000}}));
  testing_support::Devserver services(root_, Manifest(packages.PackageUrl("/pkg/Application.7z")), Packages());
  ASSERT_TRUE(services.ready());
  auto peer = SdkPeer();
  auto installer = ChildProcess::Spawn(
      {testing_support::BinPath("TessaroInstaller").string(), "--mode", "2", "--install-action", "1"});

  // Each control is a separate peer run of type 40001 that sends a JSON code; this test sends 1 to
  // pause, 0 to resume and 2 to stop.
  auto control = [&](int code) {
    const json ctrl = {{"code", code}, {"app_id", ""}, {"source", ""}};
    testing_support::ProgramRun sent = testing_support::RunProgram(
        testing_support::BinPath("tessaro-ipc-peer"), {"--type", "40001", "--send", "10011", "50002", ctrl.dump()});
    EXPECT_EQ(sent.exit_code, 0) << sent.out << sent.err;
  };

  ASSERT_TRUE(WaitForStatus("active", 1));
  control(1);
  ASSERT_TRUE(WaitForStatus("paused", 1));
  // The resume wait needs one more active than was recorded before it; otherwise the actives seen
  // before the pause would satisfy it at once.
  const auto at_resume = RecordedStatuses();
  control(0);
  ASSERT_TRUE(WaitForStatus("active", std::count(at_resume.begin(), at_resume.end(), "active") + 1));
  control(2);
  EXPECT_EQ(installer->Wait(), 102);
  EXPECT_TRUE(WaitForStatus("removed"));
  peer->Kill(SIGTERM);
  peer->Wait();

  const auto statuses = RecordedStatuses();
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), "paused"), 1);
  EXPECT_EQ(statuses.back(), "removed");
  int heads = 0, whole_gets = 0;
  // Tallies the package host's requests: one HEAD and no GET without a range show a single
  // attempt, with no retry or whole-file fallback after the stop.
  for (const json& request : packages.PackageStats().value("requests", json::array())) {
    if (request.value("method", "") == "HEAD") ++heads;
    if (request.value("method", "") == "GET" && request.value("range", "").empty()) ++whole_gets;
  }
  EXPECT_EQ(heads, 1) << "one attempt: no retry, no probe after the stop";
  EXPECT_EQ(whole_gets, 0) << "no fallback download after the stop";
  // The stopped download leaves no package file anywhere on drive C.
  EXPECT_TRUE(Downloaded("Application.7z").empty());
}

}  // namespace

}  // namespace boot
