// The install task's states: what is stored of each, the state a publication builds, and the
// packets the store SDK gets in both namespaces.
#include "src/impl/install_state_publication.h"

#include <gtest/gtest.h>

#include <fstream>
#include <locale>
#include <nlohmann/json.hpp>

#include "base/product_env.h"
#include "common/data/json_text.h"
#include "ipc/ipc_context.h"
#include "platform/core/process_env.h"
#include "src/store/install_state_store.h"
#include "tests/common/store_test_env.h"
#include "tests/impl/task_test_support.h"
#include "tests/support/child_process.h"
#include "tests/support/json_lines.h"
#include "tests/support/run_program.h"

namespace impl {

namespace {

using json = nlohmann::json;
using namespace common::store_test;
using impl_test::ScriptedTask;

// A state for "com.example.game" with a fixed percent and engine progress; only the status varies,
// so a comparison isolates what happens to the status.
common::InstallerAppInstallState WithStatus(const std::string& status) {
  common::InstallerAppInstallState state;
  state.pkgname = "com.example.game";
  state.status = status;
  state.percent = "0.250000";
  state.engine_progress = true;
  return state;
}

// Every row of the install-states database as package name to stored JSON text; with no database
// file it returns an empty map instead of creating one, and it opens the file read-only.
std::map<std::string, std::string> StoredRows() {
  std::map<std::string, std::string> rows;
  if (common::GetPathState(store::GetInstallStatesDbPath()) != common::PathState::kFile) return rows;
  SQLite::Database db(Host(store::GetInstallStatesDbPath()).string(), SQLite::OPEN_READONLY);
  SQLite::Statement select(db, "SELECT package_name, install_state FROM install_states");
  while (select.executeStep()) rows[select.getColumn(0).getString()] = select.getColumn(1).getString();
  return rows;
}

std::string StatusOfRow(const std::string& package) {
  auto rows = StoredRows();
  auto row = rows.find(package);
  return row == rows.end() ? "<none>" : json::parse(row->second).at("status").get<std::string>();
}

// Update and launch states are stored as "Installed", running, error and uninstall states as
// "paused"; "INIT", "waiting", "removed", "EndUninstall", an empty status and lower-case
// "installed" are not stored, so the match is case-sensitive.
TEST(ToStoredInstallState, RunningStatesArePausedLaunchStatesInstalledOthersNotStored) {
  const std::pair<const char*, const char*> cases[] = {
      {"Installed", "Installed"},     {"paused", "paused"},          {"NeedUpdate", "Installed"},
      {"BeginLaunch", "Installed"},   {"CompleteLaunch", "Installed"}, {"LaunchError", "Installed"},
      {"BeginInstall", "paused"},     {"InstallError", "paused"},    {"Installing", "paused"},
      {"BeginUninstall", "paused"},   {"UnInstalling", "paused"},    {"UnInstallError", "paused"},
      {"active", "paused"},           {"error", "paused"},           {"complete", "paused"},
      {"INIT", nullptr},              {"waiting", nullptr},          {"removed", nullptr},
      {"EndUninstall", nullptr},      {"installed", nullptr},        {"", nullptr},
  };
  for (const auto& [status, stored] : cases) {
    SCOPED_TRACE(status);
    std::optional<common::InstallerAppInstallState> result = ToStoredInstallState(WithStatus(status));
    ASSERT_EQ(result.has_value(), stored != nullptr);
    if (!result) continue;
    common::InstallerAppInstallState expected = WithStatus(stored);
    // Compared as whole JSON, so every field other than the status must come through unchanged.
    EXPECT_EQ(json(*result), json(expected)) << "only the status changes";
  }
}

using InstallStatePublication = StoreTest;

TEST_F(InstallStatePublication, SavingWritesTheStoredFormAndKeepsTheLastRowOfAPackage) {
  SaveInstallState(WithStatus("complete"));
  // "complete" is a running state here, so the row holds "paused".
  EXPECT_EQ(StatusOfRow("com.example.game"), "paused");
  SaveInstallState(WithStatus("NeedUpdate"));
  // The whole row must equal the compact text of the state with "Installed" in place of
  // "NeedUpdate".
  EXPECT_EQ(StoredRows().at("com.example.game"), data::ToCompactText(json(WithStatus("Installed"))));
  SaveInstallState(WithStatus("INIT"));
  SaveInstallState(WithStatus("removed"));
  EXPECT_EQ(StatusOfRow("com.example.game"), "Installed") << "a status that is not stored leaves the row";
  // Every save was for the same package, so one row remains.
  EXPECT_EQ(StoredRows().size(), 1u);
  EXPECT_TRUE(DbEvents().empty());
}

TEST_F(InstallStatePublication, TheFirstStoredStateMakesTheFolderFileAndTable) {
  // With the database folder gone, the first report must make the folder, the file and the table
  // again.
  fs::remove_all(Host(common::GetDbFolder()));
  // "active" is stored as "paused", as the mapping above gives.
  ReportInstallStatus("active", false, "sdk", "com.example.game", "", 0.5f, "5", "10");
  EXPECT_EQ(StatusOfRow("com.example.game"), "paused");
}

TEST_F(InstallStatePublication, TheStateBuiltForThePackageOfTheRun) {
  // A locale whose decimal mark is a comma must not change the texts.
  struct Comma : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
  };
  // The classic locale with a comma as decimal mark, set globally and put back at the end of the
  // test.
  const std::locale previous = std::locale::global(std::locale(std::locale::classic(), new Comma));
  struct Case {
    bool download_only;
    float percent;
    const char* package;
    const char* percent_text;
  } cases[] = {
      {false, 0.0f, "com.example.game", ""},
      {false, 0.5f, "com.example.game", "0.500000"},
      {true, 1.0f, "com.pczqvsdk.install.abc", "1.000000"},
      {true, 0.5321f, "com.pczqvsdk.install.abc", "0.532100"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.percent_text);
    // Reports "error" each time with source "abc"; with download_only the row is keyed
    // "com.pczqvsdk.install.abc" instead of the app's package, a percent of 0 gives an empty text,
    // others six decimals with a dot: 0.5321 becomes "0.532100".
    ReportInstallStatus("error", c.download_only, "abc", "com.example.game", "rid-7", c.percent, "250", "400");
    // The reported "error" is stored as "paused", and both lengths are kept as the texts passed
    // in.
    json expected = {{"actualPkgname", ""},       {"completedLength", "250"},   {"downloadSpeed", ""},
                     {"engineProgress", true},    {"gameType", 0},              {"installing_market", true},
                     {"listening_source", {"abc"}}, {"notify_source", 2},      {"percent", c.percent_text},
                     {"pkgname", c.package},      {"recommend_id", "rid-7"},    {"source", "abc"},
                     {"status", "paused"},        {"totalLength", "400"}};
    EXPECT_EQ(StoredRows().at(c.package), data::ToCompactText(expected));
  }
  std::locale::global(previous);
}

// The session's store SDK and the elevated one, each recording what it takes.
struct SdkPeers {
  // Two peers of type 20001, each recording the packets it takes into its own file; the session
  // one is started with the not-elevated variable set.
  explicit SdkPeers(const fs::path& dir) : elevated_file(dir / "elevated.jsonl"), session_file(dir / "session.jsonl") {
    const std::string peer = testing_support::BinPath("tessaro-ipc-peer").string();
    elevated = testing_support::ChildProcess::Spawn({peer, "--type", "20001", "--record", elevated_file.string()});
    session = testing_support::ChildProcess::Spawn({peer, "--type", "20001", "--record", session_file.string()},
                                                   {std::string(platform::kNotElevatedEnv) + "=1"});
  }
  // Both must print "ready" before the child publishes, or packets sent before they listen would
  // be missed.
  bool Ready() { return elevated->WaitForLine("ready") && session->WaitForLine("ready"); }
  // Stops both with SIGTERM; each must then exit with 0.
  void Stop() {
    elevated->Kill(SIGTERM);
    session->Kill(SIGTERM);
    EXPECT_EQ(elevated->Wait(), 0);
    EXPECT_EQ(session->Wait(), 0);
  }

  fs::path elevated_file, session_file;
  std::unique_ptr<testing_support::ChildProcess> elevated, session;
};

// The first packet of the child's run; every other expected packet differs from it only in the
// status and the two lengths.
json BeginInstallState() {
  return json::parse(
      R"({"actualPkgname":"","completedLength":"","downloadSpeed":"","engineProgress":true,"gameType":0,)"
      R"("installing_market":true,"listening_source":["sdk"],"notify_source":2,"percent":"","pkgname":"com.example.game",)"
      R"("recommend_id":"r1","source":"sdk","status":"BeginInstall","totalLength":""})");
}

// The same test runs twice: in the child marked "publishing-installer" it drives four tasks
// through IPC and returns; in the parent it starts both peers, runs the child and checks what each
// peer recorded.
TEST(InstallStatePublicationIpc, BothSdkPeersRecordEachStateOnceAndTheRowsKeepTheStoredForm) {
  if (testing_support::ChildMark() == "publishing-installer") {
    base::MultiInst::Instance().Init(u"Tessaro");
    impl_test::TestEngine engine;
    engine.config.install_config.app_id = "com.example.game";
    engine.config.sdk_product = "sdk";
    engine.config.rid = "r1";
    ipc::Init(ipc::IpcContext::Instance(), ipc::VezkInstaller);
    {
      // Each task sits in its own block, so it is destroyed before the next one is made.
      ScriptedTask run({}, engine.context(), 2);  // a whole run, with no host
      run.NotifyStart();
      run.NotifyInstallStart();
      run.NotifyInstalling(0, 1);
      run.NotifyInstalling(1, 2);
      run.NotifyInstallEnd();
      run.NotifyComplete();
    }
    {
      ScriptedTask failed({}, engine.context(), 1);  // before the install stage
      failed.NotifyStart();
      failed.NotifyError();
    }
    {
      ScriptedTask failed({}, engine.context(), 1);  // in the install stage
      failed.NotifyInstallStart();
      failed.NotifyError();
    }
    {
      ScriptedTask cancelled({}, engine.context(), 1);
      cancelled.NotifyStart();
      cancelled.NotifyCancel();
    }
    ipc::Uninit(ipc::IpcContext::Instance(), false);
    return;
  }
  testing_support::TempMachineRoot root;
  // Skipped unless the test itself is elevated, since it must start the elevated peer.
  if (!platform::IsElevated()) GTEST_SKIP() << "the elevated SDK needs an elevated test";
  SdkPeers peers(root.dir());
  ASSERT_TRUE(peers.Ready());
  testing_support::ProgramRun run = testing_support::RunTestInChild(
      "InstallStatePublicationIpc.BothSdkPeersRecordEachStateOnceAndTheRowsKeepTheStoredForm", "publishing-installer");
  ASSERT_EQ(run.exit_code, 0) << run.out;

  struct Published {
    const char* status;
    const char* completed;
    const char* total;
  };
  // Eight packets for the four tasks: the Installing ones carry the routine's first argument as
  // completed length and the component count as total, an error before the install stage is
  // "error", one inside it "InstallError", and the cancel "removed".
  const Published published[] = {{"BeginInstall", "", ""}, {"Installing", "0", "2"}, {"Installing", "1", "2"},
                                 {"Installed", "", ""},     {"error", "", ""},        {"BeginInstall", "", ""},
                                 {"InstallError", "", ""},  {"removed", "", ""}};
  for (const fs::path& file : {peers.elevated_file, peers.session_file}) {
    // Waits for all eight packets in both files before the peers are stopped.
    testing_support::WaitForJsonLines(file, std::size(published));
  }
  peers.Stop();
  for (const fs::path& file : {peers.elevated_file, peers.session_file}) {
    SCOPED_TRACE(file.filename().string());
    std::vector<json> packets = testing_support::ReadJsonLines(file);
    ASSERT_EQ(packets.size(), std::size(published));
    for (size_t i = 0; i < packets.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(packets[i].at("from"), ipc::VezkInstaller);
      EXPECT_EQ(packets[i].at("to"), ipc::VezkPczqvSdk);
      EXPECT_EQ(packets[i].at("msg_id"), ipc::kMsgAppInstallState);
      EXPECT_EQ(packets[i].at("handle_self_ipc"), false);
      json expected = BeginInstallState();
      expected["status"] = published[i].status;
      expected["completedLength"] = published[i].completed;
      expected["totalLength"] = published[i].total;
      EXPECT_EQ(data::ToCompactText(packets[i].at("data")), data::ToCompactText(expected));
    }
  }
  // Compared against fixed text as well, which also fixes the key order and formatting of the
  // elevated peer's first packet.
  EXPECT_EQ(data::ToCompactText(testing_support::ReadJsonLines(peers.elevated_file)[0].at("data")),
            R"({"actualPkgname":"","completedLength":"","downloadSpeed":"","engineProgress":true,"gameType":0,)"
            R"("installing_market":true,"listening_source":["sdk"],"notify_source":2,"percent":"",)"
            R"("pkgname":"com.example.game","recommend_id":"r1","source":"sdk","status":"BeginInstall",)"
            R"("totalLength":""})");

  // The last stored state: the install-stage error, as "paused"; the cancel's "removed" is not kept.
  base::MultiInst::Instance().Init(u"Tessaro");
  json stored = BeginInstallState();
  stored["status"] = "paused";
  // All four tasks used the same package, so one row remains.
  EXPECT_EQ(StoredRows(), (std::map<std::string, std::string>{{"com.example.game", data::ToCompactText(stored)}}));
}

// No peers are started: the child publishes with nobody listening and must still exit with 0.
TEST(InstallStatePublicationIpc, WithoutPeersTheRowIsStillWritten) {
  if (testing_support::ChildMark() == "lonely-installer") {
    base::MultiInst::Instance().Init(u"Tessaro");
    ipc::Init(ipc::IpcContext::Instance(), ipc::VezkInstaller);
    ReportInstallStatus("Installed", false, "sdk", "com.example.game", "", 0, "", "");
    ipc::Uninit(ipc::IpcContext::Instance(), false);
    return;
  }
  testing_support::TempMachineRoot root;
  testing_support::ProgramRun run =
      testing_support::RunTestInChild("InstallStatePublicationIpc.WithoutPeersTheRowIsStillWritten", "lonely-installer");
  ASSERT_EQ(run.exit_code, 0) << run.out;
  // The parent names the same instance as the child before reading the row the child wrote.
  base::MultiInst::Instance().Init(u"Tessaro");
  EXPECT_EQ(StatusOfRow("com.example.game"), "Installed");
}

}  // namespace

}  // namespace impl
