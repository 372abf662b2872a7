// The install task's download stage end to end in the process: the component list from the OEM
// copy or the service, the packages from the stand-in's package host through the real downloader
// (or a scripted one where the number and timing of attempts matter), digests, the published
// states, the host's events, the user's pause, resume and stop, and the failures with their codes.
#include "src/impl/install.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <thread>
#include <nlohmann/json.hpp>

#include "base/fake_clock.h"
#include "base/md5.h"
#include "base/product_env.h"
#include "base/registry.h"
#include "src/impl/install_state_publication.h"
#include "src/installed_product.h"
#include "tests/impl/scripted_downloader.h"
#include "tests/impl/task_test_support.h"
#include "tests/support/devserver.h"
#include "tests/support/event_log.h"
#include "tests/support/pseudo_random_bytes.h"
#include "tests/support/temp_machine_root.h"

namespace impl {

using platform::WString;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using impl_test::RecordingHost;
using impl_test::ScriptedDownloader;
using json = nlohmann::json;

// The channel both the config and the OEM table entry use, so the list OfferList writes is the one
// a run finds.
constexpr uint64_t kTaskChannel = 2000;
// Bounds every real-time wait in these tests, so a task that hangs makes the wait return false and
// the test fail instead of blocking.
constexpr auto kRunLimit = std::chrono::seconds(90);

// Runs the task's Main while moving the clock on by `step` whenever a thread waits on it.
InstErrorCode RunWithClockMoving(base::FakeClock& clock, Install& task, base::Clock::Duration step) {
  // Main runs on a thread of its own so this thread can watch the fake clock; capturing the task
  // by reference holds because the loop reaches get() before the function returns.
  std::future<InstErrorCode> run = std::async(std::launch::async, [&task] { return task.Main(); });
  // Polls without waiting, so the loop notices at once when Main has returned.
  while (run.wait_for(0s) != std::future_status::ready) {
    // The clock moves only when a thread is seen blocked on it within 20 ms of real time, so each
    // of the task's pauses ends after exactly one step. For example, with a 2-second step each
    // 2-second pause after a failed attempt passes on one Advance.
    if (clock.WaitForBlocked(1, 20ms)) clock.Advance(step);
  }
  // get() hands back Main's result, or rethrows what Main threw.
  return run.get();
}

// The length is narrowed to int32_t for Md5Hex; the largest package here, 4000000 bytes, fits.
std::string Digest(const std::string& bytes) { return base::Md5Hex(bytes.data(), static_cast<int32_t>(bytes.size())); }

// Each test gets a machine root, an engine config, an OEM table and a devserver whose package host
// serves the files under Packages().
class DownloadStage : public ::testing::Test {
 protected:
  // root_ is declared before server_, so it is built first and Packages() can already use
  // root_.dir() here.
  DownloadStage() : server_(root_, json::object(), Packages()) {}

  void SetUp() override {
    // An ASSERT in SetUp ends the test before its body when the devserver did not start.
    ASSERT_TRUE(server_.ready());
    // Set before any test calls GetRegKey through MarkProductKey or ProductKeyHasValues.
    base::MultiInst::Instance().Init(u"Tessaro");
    installer::ResetInstalledProductForTesting();
    testing_support::EnableEventLog(root_);
    oem_table_.emplace();
    config::GConfig& config = engine_.config;
    // The same folder the tests read as ComponentFolder(): drive C of root_, then
    // TessaroData\Component.
    config.component_dir = u"C:\\TessaroData\\Component";
    config.install_action = config::kInstallActionDownloadOnly;
    config.sdk_product = "sdk";
    config.engine_type = 1;
    config.full_install = false;
    // A marker value: the tests expect a run to overwrite it with 0 or its error code, and expect
    // an unknown install action to leave it at 55.
    config.exit_code = 55;
    config.install_config.channel_id = kTaskChannel;
    // The observer may be called from the task's threads, so each state is appended under
    // states_mutex_ and the notify wakes WaitForStatus.
    SetInstallStateObserverForTesting([this](const common::InstallerAppInstallState& state) {
      std::lock_guard lock(states_mutex_);
      states_.push_back(state);
      states_changed_.notify_all();
    });
  }
  // Cleared so no later publication calls a lambda that captures a fixture already destroyed.
  void TearDown() override { SetInstallStateObserverForTesting(nullptr); }

  fs::path Packages() const { return root_.dir() / "packages"; }
  fs::path ComponentFolder() const { return root_.DriveC() / "TessaroData" / "Component"; }

  // A package file on the package host; the component that names it.
  data::Component Serve(const std::string& name, int32_t type, size_t size, uint32_t seed = 3) {
    // The tests rely on the same size and seed giving the same bytes; that is how they recompute a
    // package's expected digest.
    const std::string bytes = testing_support::PseudoRandomBytes(size, seed);
    fs::create_directories(Packages());
    std::ofstream(Packages() / (name + ".7z"), std::ios::binary) << bytes;
    // The component's size and md5 come from the bytes actually written, so a clean download
    // passes its digest check.
    return {.size = bytes.size(), .type = type, .name = name, .url = server_.PackageUrl("/pkg/" + name + ".7z"),
            .md5 = Digest(bytes), .version = "1.0"};
  }
  // The list the run finds in the OEM copy of its channel.
  static void OfferList(const std::vector<data::Component>& components) {
    oem::OemTable().SetClientUpdateInfo(kTaskChannel, {.version = "2.0.0.1", .exp_id = "x7", .components = components});
  }
  std::string LocalDigest(const std::string& name) const {
    // A missing file leaves the stream empty, so the digest is that of no bytes, which never
    // equals a served package's digest.
    std::ifstream in(ComponentFolder() / (name + ".7z"), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return Digest(bytes);
  }

  std::vector<common::InstallerAppInstallState> States() {
    // Returns a copy so callers can iterate while the task goes on publishing.
    std::lock_guard lock(states_mutex_);
    return states_;
  }
  std::vector<std::string> StatusTexts() {
    std::vector<std::string> texts;
    for (const common::InstallerAppInstallState& state : States()) texts.push_back(state.status);
    return texts;
  }
  // Waits (real time) until a state of that status has been published `count` times.
  bool WaitForStatus(const std::string& status, size_t count = 1) {
    std::unique_lock lock(states_mutex_);
    // The predicate is checked again on each notify and on spurious wakeups; the call returns
    // false once kRunLimit passes. The count runs over every state published so far, so a count of
    // 2 waits for a second state of that status.
    return states_changed_.wait_for(lock, kRunLimit, [&] {
      return static_cast<size_t>(std::count_if(states_.begin(), states_.end(), [&](const auto& s) {
               return s.status == status;
             })) >= count;
    });
  }
  std::vector<std::map<std::string, std::string>> Events(const std::string& name) {
    std::vector<std::map<std::string, std::string>> found;
    // Reads the whole event log each time, so it sees every event written so far.
    for (const auto& event : testing_support::ReadEventLog()) {
      if (event.event == name) found.push_back(event.params);
    }
    return found;
  }
  json PackageRequests(const std::string& method) {
    json found = json::array();
    // A stats answer without a requests key counts as no requests.
    for (const json& request : server_.PackageStats().value("requests", json::array())) {
      if (request.value("method", "") == method) found.push_back(request);
    }
    return found;
  }
  static void MarkProductKey() {
    const WString key = base::MultiInst::Instance().GetRegKey(base::kComponentProduct);
    // One value is set in each hive; ProductKeyHasValues is false only when both are gone, so the
    // cleanup tests prove both were removed.
    ASSERT_TRUE(base::reg::SetString(base::reg::Hive::kLocalMachine, key, u"InstallPath", u"C:\\Tessaro"));
    ASSERT_TRUE(base::reg::SetString(base::reg::Hive::kCurrentUser, key, u"svid", u"1"));
  }
  static bool ProductKeyHasValues() {
    const WString key = base::MultiInst::Instance().GetRegKey(base::kComponentProduct);
    return !base::reg::GetString(base::reg::Hive::kLocalMachine, key, u"InstallPath", u"").empty() ||
           !base::reg::GetString(base::reg::Hive::kCurrentUser, key, u"svid", u"").empty();
  }

  testing_support::TempMachineRoot root_;
  impl_test::TestEngine engine_;
  std::optional<oem::OemTable> oem_table_;  // opened in the test's machine root
  testing_support::Devserver server_;
  // Shared because Install takes the host as a shared_ptr; the tests read what it recorded after
  // the run.
  std::shared_ptr<RecordingHost> host_ = std::make_shared<RecordingHost>();
  std::mutex states_mutex_;
  std::condition_variable states_changed_;
  std::vector<common::InstallerAppInstallState> states_;
};

TEST_F(DownloadStage, DownloadOnlyRunFetchesEveryPackageChecksItAndPublishesInitActiveComplete) {
  // The service's order, a component the filter drops, and the engine last.
  OfferList({Serve("TessaroBox", 2, 300000, 5), Serve("Runtime", 4, 1000, 6), Serve("Application", 1, 700000, 7)});
  // No downloader factory is passed, so the packages come through the real downloader from the
  // package host.
  Install task(host_, engine_.context(), *oem_table_);
  ASSERT_EQ(task.Main(), kInstOk);

  // The marker 55 from SetUp is overwritten with 0 on success.
  EXPECT_EQ(engine_.config.exit_code, 0);
  EXPECT_EQ(task.status(), kInstStatusComplete);
  EXPECT_EQ(LocalDigest("Application"), Digest(testing_support::PseudoRandomBytes(700000, 7)));
  EXPECT_EQ(LocalDigest("TessaroBox"), Digest(testing_support::PseudoRandomBytes(300000, 5)));
  EXPECT_FALSE(fs::exists(ComponentFolder() / "Runtime.7z"));
  EXPECT_EQ(engine_.config.install_config.velmora_main_version, "2.0.0.1");

  const std::vector<std::string> texts = StatusTexts();
  ASSERT_GE(texts.size(), 3u);
  EXPECT_EQ(texts.front(), "INIT");
  EXPECT_EQ(texts.back(), "complete");
  // Every state between the first and the last must be active.
  for (size_t i = 1; i + 1 < texts.size(); ++i) EXPECT_EQ(texts[i], "active") << i;
  // The state just before complete; its lengths are the two kept packages, 300000 + 700000 =
  // 1000000, without the dropped component's 1000.
  const common::InstallerAppInstallState last_active = States()[texts.size() - 2];
  EXPECT_EQ(last_active.percent, "1.000000");
  EXPECT_EQ(last_active.completed_length, "1000000");
  EXPECT_EQ(last_active.total_length, "1000000");
  EXPECT_EQ(last_active.pkgname, "com.pczqvsdk.install.sdk");

  // The engine (type 1) came first; each package began and ended its stage event.
  std::vector<std::string> stages;
  // Each stage event as type:begin, where begin 1 opens a package's stage and 0 closes it; the
  // engine's stage closes before the box's opens.
  for (const auto& stage : Events("installer_stage")) stages.push_back(stage.at("type") + ":" + stage.at("begin"));
  EXPECT_EQ(stages, (std::vector<std::string>{"1:1", "1:0", "2:1", "2:0"}));
  ASSERT_EQ(Events("installer_download_complete").size(), 1u);
  EXPECT_EQ(Events("installer_download_complete")[0].at("error_code"), "0");
  // The host's InstallEvents in the order they were sent.
  const std::vector<InstallEvent> events = host_->calls_of<InstallEvent>();
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events.front().code, kInstStatusStart);
  EXPECT_EQ(events.back().code, kInstStatusComplete);
  for (size_t i = 1; i + 1 < events.size(); ++i) EXPECT_EQ(events[i].code, kInstStatusDownloading);
}

TEST_F(DownloadStage, AllPackagesCachedPublishesInitThenCompleteAndDownloadsNothing) {
  const data::Component engine = Serve("Application", 1, 5000);
  OfferList({engine});
  fs::create_directories(ComponentFolder());
  // An exact copy of the served file, so its digest matches the list's md5 and nothing needs
  // fetching.
  fs::copy_file(Packages() / "Application.7z", ComponentFolder() / "Application.7z");
  auto record = std::make_shared<ScriptedDownloader::Record>();
  // The factory hands every downloader the same record, so the test can read what the task asked
  // of any of them after Main returns.
  Install task(host_, engine_.context(), *oem_table_, [record] { return std::make_unique<ScriptedDownloader>(record); });
  ASSERT_EQ(task.Main(), kInstOk);
  EXPECT_EQ(StatusTexts(), (std::vector<std::string>{"INIT", "complete"}));
  // An empty record means no scripted downloader was ever called.
  EXPECT_TRUE(record->calls.empty());
  EXPECT_TRUE(server_.PackageStats().value("requests", json::array()).empty());
}

TEST_F(DownloadStage, APackageFailingItsDigestIsNotKeptAndFailsTheRunOnlyForTheEngine) {
  const struct {
    const char* what;
    int32_t changed_type;
    InstErrorCode result;
    const char* last_status;
  } cases[] = {
      {"the engine", 1, kInstEngineMd5Mismatch, "error"},
      {"the box", 2, kInstOk, "complete"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh root per case, so the first case's files, registry values and events do not reach
    // the second.
    testing_support::TempMachineRoot root;  // a fresh machine for each case
    testing_support::EnableEventLog(root);
    base::MultiInst::Instance().Init(u"Tessaro");
    states_.clear();
    // Clears the package host's faults and request stats, so each case starts with none.
    ASSERT_TRUE(server_.PackageControl({{"reset", true}}));
    const data::Component engine = Serve("Application", 1, 40000, 1);
    const data::Component box = Serve("TessaroBox", 2, 30000, 2);
    OfferList({engine, box});
    MarkProductKey();
    const data::Component& changed = c.changed_type == 1 ? engine : box;
    // The GET of the changed package answers with altered bytes, so their digest differs from the
    // md5 the list carries.
    ASSERT_TRUE(server_.AddPackageFault({{"path", "/pkg/" + changed.name + ".7z"}, {"method", "GET"},
                                         {"change_content", true}}));
    oem::OemTable oem_table;  // the case's own machine
    Install task(host_, engine_.context(), oem_table);
    EXPECT_EQ(task.Main(), c.result);
    EXPECT_EQ(engine_.config.exit_code, c.result);
    // The package that failed its digest is gone in both cases, whether or not the run fails.
    EXPECT_FALSE(fs::exists(root.DriveC() / "TessaroData" / "Component" / (changed.name + ".7z")));
    EXPECT_EQ(StatusTexts().back(), c.last_status);
    const auto errors = Events("nv_error");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].at("error_code"), "7");
    EXPECT_EQ(errors[0].at("detail_code_0"), "1");
    // The detail carries the size the list gave for the failed package.
    EXPECT_EQ(errors[0].at("detail_code_1"), std::to_string(changed.size));
    EXPECT_EQ(errors[0].at("error_message"), changed.url);
    // The second message carries a digest other than the one the list expected.
    EXPECT_NE(errors[0].at("error_message_1"), changed.md5);
    EXPECT_EQ(ProductKeyHasValues(), c.result == kInstOk) << "a failed download stage cleans the product key";
    // Removes this case's fault before the next case serves its packages.
    ASSERT_TRUE(server_.PackageControl({{"reset", true}}));
  }
}

TEST_F(DownloadStage, AnEngineUrlAnswering404EndsWith2After15AttemptsTheProbeAndTheFallback) {
  base::FakeClock clock;
  base::ScopedClockOverride use(clock);
  data::Component engine = Serve("Application", 1, 1000);
  // The component keeps its size and md5 but points at a path the package host has no file for.
  engine.url = server_.PackageUrl("/pkg/Gone.7z");
  OfferList({engine});
  MarkProductKey();
  const auto began = clock.Now();
  Install task(host_, engine_.context(), *oem_table_);
  // Each 2-second step ends one pause of the task, so all fifteen attempts run without real
  // waiting.
  EXPECT_EQ(RunWithClockMoving(clock, task, 2s), kInstDownloadFailed);

  // Two file-information requests an attempt, then the probe's; one plain GET of the fallback.
  EXPECT_EQ(PackageRequests("HEAD").size(), 15u * 2 + 1);
  const json gets = PackageRequests("GET");
  ASSERT_EQ(gets.size(), 1u);
  // The fallback's GET carries no range header: it asks for the whole file.
  EXPECT_EQ(gets[0].value("range", ""), "");
  // Fifteen attempts with a 2-second pause after each come to at least 30 seconds of fake time.
  EXPECT_GE(clock.Now() - began, 15 * 2s) << "a 2-second pause after each attempt";
  const auto errors = Events("nv_error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].at("error_code"), "2");
  EXPECT_EQ(errors[0].at("detail_code_0"), "31");
  // The HTTP status appears both as a detail code and as the third message.
  EXPECT_EQ(errors[0].at("detail_code_2"), "404");
  EXPECT_EQ(errors[0].at("error_message"), engine.url);
  EXPECT_EQ(errors[0].at("error_message_1"), "0");
  EXPECT_EQ(errors[0].at("error_message_2"), "404");
  EXPECT_FALSE(fs::exists(ComponentFolder() / "Application.7z")) << "the fallback's error page is no package";
  EXPECT_EQ(StatusTexts().back(), "error");
  EXPECT_EQ(host_->calls_of<InstallEvent>().back().code, kInstStatusError);
  EXPECT_FALSE(ProductKeyHasValues());
  EXPECT_EQ(Events("installer_download_complete").at(0).at("error_code"), "2");
}

// The downloader gave up and left its temporary file and index (the file at the package's full
// size); once the fallback has the package they are dead weight, and after a failed fallback they
// are what a later run resumes from.
TEST_F(DownloadStage, TheDownloadersFilesGoOnlyWhenTheFallbackHasThePackage) {
  // The two cases differ only in whether the fallback's GET succeeds.
  const struct {
    const char* what;
    std::optional<int> fallback_status;
    InstErrorCode result;
    bool files_kept;
  } cases[] = {
      {"fallback fetched the package", std::nullopt, kInstOk, false},
      {"fallback answered 503", 503, kInstDownloadFailed, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    base::FakeClock clock;
    base::ScopedClockOverride use(clock);
    ASSERT_TRUE(server_.PackageControl({{"reset", true}}));
    const data::Component engine = Serve("Application", 1, 50000);
    OfferList({engine});
    MarkProductKey();
    // Only the 503 case adds a fault; in the other the fallback's GET gets the served package.
    if (c.fallback_status) {
      ASSERT_TRUE(server_.AddPackageFault({{"path", "/pkg/Application.7z"}, {"status", *c.fallback_status}}));
    }
    const fs::path package = ComponentFolder() / "Application.7z";
    fs::create_directories(ComponentFolder());
    // The downloader's temporary file at the package's full size of 50000 bytes.
    std::ofstream(package.string() + ".shuttle") << std::string(50000, '\0');
    std::ofstream(package.string() + ".segindex") << "SHUTTLE:SEGMENT-DOWNLOAD(2.0){}";
    auto record = std::make_shared<ScriptedDownloader::Record>();
    // The first attempt fails, so the run goes on to the fallback.
    record->script = {shuttle::SLICE_DOWNLOAD_FAILED};
    Install task(host_, engine_.context(), *oem_table_, [record] { return std::make_unique<ScriptedDownloader>(record); });

    EXPECT_EQ(RunWithClockMoving(clock, task, 2s), c.result);
    EXPECT_EQ(fs::exists(package.string() + ".shuttle"), c.files_kept);
    EXPECT_EQ(fs::exists(package.string() + ".segindex"), c.files_kept);
    // Removing files that may not exist only returns false, so each case leaves an empty folder
    // for the next.
    fs::remove(package.string() + ".shuttle");
    fs::remove(package.string() + ".segindex");
    fs::remove(package);
  }
}

// Another account that can write the component folder plants a link at the package's name once
// the downloader has failed and the name was deleted for the fallback: the fallback puts the
// package in place all the same, and the link's target is never written.
TEST_F(DownloadStage, TheFallbackReplacesALinkPlantedAtThePackagesName) {
  base::FakeClock clock;
  base::ScopedClockOverride use(clock);
  const data::Component engine = Serve("Application", 1, 50000);
  OfferList({engine});
  MarkProductKey();
  const fs::path outside = root_.dir() / "outside.bin";
  std::ofstream(outside) << "keep";
  // The fallback's GET is the package host's only request; its answer is held three seconds.
  ASSERT_TRUE(server_.AddPackageFault({{"path", "/pkg/Application.7z"}, {"method", "GET"}, {"delay_ms", 3000}}));
  // A single scripted failure before the fallback, whose GET the fault holds.
  auto record = std::make_shared<ScriptedDownloader::Record>();
  record->script = {shuttle::SLICE_DOWNLOAD_FAILED};
  Install task(host_, engine_.context(), *oem_table_, [record] { return std::make_unique<ScriptedDownloader>(record); });

  const fs::path package = ComponentFolder() / "Application.7z";
  fs::create_directories(ComponentFolder());
  std::atomic<bool> done{false};
  std::atomic<int> plants{0};
  // Polls the package host every 5 ms of real time and tries to plant the link only while a
  // request is in progress.
  std::thread planter([&] {
    while (!done) {
      // While the GET is held the name is free: deleted before the request, not yet filled.
      if (server_.PackageStats().value("in_progress", 0) > 0) {
        // The overload taking an error code reports a failed creation there instead of throwing,
        // so the thread keeps running once the name is taken.
        std::error_code exists;  // once the package is in place
        fs::create_symlink(outside, package, exists);
        // Counts only the links actually created.
        if (!exists) ++plants;
      }
      std::this_thread::sleep_for(5ms);
    }
  });
  const InstErrorCode result = RunWithClockMoving(clock, task, 2s);
  // Set after the run has returned, so the planter stops and can be joined before the checks.
  done = true;
  planter.join();

  EXPECT_EQ(result, kInstOk);
  // Exactly one plant: once the link stands, and later the package, the name is taken and each
  // further try fails.
  EXPECT_EQ(plants, 1) << "a link stood at the name while the answer was held";
  EXPECT_EQ(fs::file_size(outside), 4u) << "the link's target was written";
  EXPECT_FALSE(fs::is_symlink(package));
  // The package at the name is the served file, not the planted link.
  EXPECT_EQ(LocalDigest("Application"), engine.md5);
  EXPECT_EQ(PackageRequests("GET").size(), 1u);
}

TEST_F(DownloadStage, RetriesArePaced2SecondsAndEndAtTheFirstSuccess) {
  base::FakeClock clock;
  base::ScopedClockOverride use(clock);
  OfferList({Serve("Application", 1, 1000)});
  auto record = std::make_shared<ScriptedDownloader::Record>();
  // Failures of every kind are retried, a refused start and a missing file size too.
  record->script = {shuttle::ALREADY_DOWNLOADING, shuttle::FETCH_FILE_INFO_FAILED, shuttle::SUCCESSED};
  Install task(host_, engine_.context(), *oem_table_, [record] { return std::make_unique<ScriptedDownloader>(record); });
  std::future<InstErrorCode> run = std::async(std::launch::async, [&task] { return task.Main(); });
  // Called under record->mutex inside the waits below, and without the lock only after the run has
  // ended.
  auto starts = [&record] { return std::count(record->calls.begin(), record->calls.end(), "start"); };
  // Returns whether the downloader has been started at least count times before real_limit of real
  // time passes.
  auto wait_for_starts = [&](long count, std::chrono::milliseconds real_limit) {
    std::unique_lock lock(record->mutex);
    return record->changed.wait_for(lock, real_limit, [&] { return starts() >= count; });
  };
  // For each retry: wait for the previous start, wait for the task to block on the clock, then
  // show that 1999 ms of fake time is not enough and the 2000th millisecond is.
  for (long attempt = 2; attempt <= 3; ++attempt) {
    SCOPED_TRACE(attempt);
    ASSERT_TRUE(wait_for_starts(attempt - 1, kRunLimit));
    ASSERT_TRUE(clock.WaitForBlocked(1)) << "the task pauses";
    // Short of two seconds the next attempt does not begin.
    clock.Advance(1999ms);
    // 100 ms of real time gives a too-early start the chance to show.
    EXPECT_FALSE(wait_for_starts(attempt, 100ms));
    clock.Advance(1ms);
    ASSERT_TRUE(wait_for_starts(attempt, kRunLimit));
  }
  ASSERT_EQ(run.wait_for(kRunLimit), std::future_status::ready);
  // The scripted downloader writes nothing: the digest check then fails the engine.
  EXPECT_EQ(run.get(), kInstEngineMd5Mismatch);
  EXPECT_EQ(starts(), 3);
  // Each start was given the list's size, 1000, as its bound.
  EXPECT_EQ(record->max_file_sizes, (std::vector<int64_t>{1000, 1000, 1000})) << "the list's size bounds each run";
  EXPECT_TRUE(PackageRequests("HEAD").empty()) << "no probe after a success";
  EXPECT_TRUE(PackageRequests("GET").empty()) << "no fallback after a success";
}

TEST_F(DownloadStage, TheProgressARunPublishesNeverGoesBack) {
  base::FakeClock clock;
  base::ScopedClockOverride use(clock);
  OfferList({Serve("Application", 1, 1000)});
  auto record = std::make_shared<ScriptedDownloader::Record>();
  // The downloader stays running until the task stops it.
  record->script = {ScriptedDownloader::kHeld};
  Install task(host_, engine_.context(), *oem_table_, [record] { return std::make_unique<ScriptedDownloader>(record); });
  std::future<InstErrorCode> run = std::async(std::launch::async, [&task] { return task.Main(); });
  shuttle::ProgressFunctor report;
  {
    std::unique_lock lock(record->mutex);
    // The task hands the downloader its progress callback when it starts it; the test takes that
    // callback and reports through it itself.
    ASSERT_TRUE(record->changed.wait_for(lock, kRunLimit, [&] { return record->on_progress != nullptr; }));
    report = record->on_progress;
  }
  // The bytes the downloader holds fall when a slice's unfinished data is dropped or an attempt
  // resumes from an index written seconds before. Each figure comes when its turn to be published
  // has come (the very first of the process only starts the turns).
  for (int64_t held : {100, 600, 300, 250, 700}) {
    // Half a second of fake time passes before each figure.
    clock.Advance(500ms);
    report(1000, held);
  }
  // Stop ends the held download, and the run returns cancelled.
  task.Stop();
  ASSERT_EQ(run.wait_for(kRunLimit), std::future_status::ready);
  EXPECT_EQ(run.get(), kInstCancelled);

  std::vector<std::string> completed;
  for (const common::InstallerAppInstallState& state : States()) {
    if (state.status == "active") completed.push_back(state.completed_length);
  }
  ASSERT_GE(completed.size(), 4u);
  // The last four published lengths answer the reports of 600, 300, 250 and 700: the falls to 300
  // and 250 are published as the 600 already reached.
  EXPECT_EQ(std::vector<std::string>(completed.end() - 4, completed.end()),
            (std::vector<std::string>{"600", "600", "600", "700"}));
  std::vector<double> shown;
  for (const InstallEvent& event : host_->calls_of<InstallEvent>()) {
    if (event.code == kInstStatusDownloading) shown.push_back(event.percent.value_or(-1));
  }
  ASSERT_GE(shown.size(), 4u);
  EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end()));
  // 700 bytes of 1000 shown as 70 percent.
  EXPECT_DOUBLE_EQ(shown.back(), 70);
}

TEST_F(DownloadStage, AStopBetweenTwoAttemptsEndsTheRunWith102BeforeTheNextAttempt) {
  base::FakeClock clock;
  base::ScopedClockOverride use(clock);
  OfferList({Serve("Application", 1, 1000)});
  MarkProductKey();
  auto record = std::make_shared<ScriptedDownloader::Record>();
  // The first attempt fails, so the task goes into its pause before a second attempt.
  record->script = {shuttle::SLICE_DOWNLOAD_FAILED};
  Install task(host_, engine_.context(), *oem_table_, [record] { return std::make_unique<ScriptedDownloader>(record); });
  std::future<InstErrorCode> run = std::async(std::launch::async, [&task] { return task.Main(); });
  // The clock is never advanced, so the run can only end because Stop cuts the pause short.
  ASSERT_TRUE(clock.WaitForBlocked(1)) << "the task pauses after its first attempt";
  task.Stop();
  ASSERT_EQ(run.wait_for(kRunLimit), std::future_status::ready);
  EXPECT_EQ(run.get(), kInstCancelled);
  // Only the first attempt ever started.
  EXPECT_EQ(std::count(record->calls.begin(), record->calls.end(), "start"), 1);
  EXPECT_TRUE(PackageRequests("GET").empty()) << "no fallback after a stop";
  // A cancelled run publishes removed as its last state.
  EXPECT_EQ(StatusTexts().back(), "removed");
  EXPECT_EQ(host_->calls_of<InstallEvent>().back().code, kInstStatusCancelled);
  EXPECT_EQ(engine_.config.exit_code, kInstCancelled);
  EXPECT_FALSE(ProductKeyHasValues()) << "a cancelled download stage cleans up as well";
}

TEST_F(DownloadStage, AStopDuringTheClientUpdateQueryEndsTheRunWith102) {
  base::FakeClock clock;
  base::ScopedClockOverride use(clock);
  engine_.config.sdk_product.clear();  // the list comes from the service
  // The service answers 503, so the query waits on the clock before its next try.
  ASSERT_TRUE(server_.AddFault({{"path", "/v3/vezk_client_update"}, {"status", 503}}));
  Install task(host_, engine_.context(), *oem_table_);
  std::future<InstErrorCode> run = std::async(std::launch::async, [&task] { return task.Main(); });
  // The clock is never advanced; the run ends only because Stop ends the query's pause.
  ASSERT_TRUE(clock.WaitForBlocked(1)) << "the query pauses between its tries";
  task.Stop();
  ASSERT_EQ(run.wait_for(kRunLimit), std::future_status::ready);
  EXPECT_EQ(run.get(), kInstCancelled);
  // Nothing between INIT and removed: no package stage began.
  EXPECT_EQ(StatusTexts(), (std::vector<std::string>{"INIT", "removed"}));
  EXPECT_TRUE(Events("nv_error").empty()) << "a stopped query is no failure";
}

TEST_F(DownloadStage, PauseHoldsTheTransferResumeGoesOnAndStopEndsWith102WithoutFurtherRequests) {
  // Four million bytes at the throttled rate below keep the transfer going through pause, resume
  // and stop.
  data::Component engine = Serve("Application", 1, 4000000);
  OfferList({engine});
  // Slow enough that the run outlasts the controls.
  ASSERT_TRUE(server_.AddPackageFault({{"path", "/pkg/Application.7z"}, {"method", "GET"}, {"rate", 40000}}));
  Install task(host_, engine_.context(), *oem_table_);
  std::future<InstErrorCode> run = std::async(std::launch::async, [&task] { return task.Main(); });
  ASSERT_TRUE(WaitForStatus("active"));

  task.Pause();
  ASSERT_TRUE(WaitForStatus("paused"));
  // How many states had been published by the time the paused state came.
  const size_t at_pause = States().size();
  const std::vector<std::string> at_resume = StatusTexts();
  task.Resume();
  // Waits for one active state more than had been published before Resume.
  ASSERT_TRUE(WaitForStatus("active", std::count(at_resume.begin(), at_resume.end(), "active") + 1));
  const std::vector<std::string> after_pause = StatusTexts();
  EXPECT_EQ(std::count(after_pause.begin(), after_pause.end(), "paused"), 1) << "one paused state per pause";
  EXPECT_GT(after_pause.size(), at_pause);

  task.Stop();
  // Counted right after Stop, so any request started after it would show as a difference below.
  const size_t requests_at_stop = server_.PackageStats().value("requests", json::array()).size();
  ASSERT_EQ(run.wait_for(kRunLimit), std::future_status::ready);
  EXPECT_EQ(run.get(), kInstCancelled);
  EXPECT_EQ(server_.PackageStats().value("requests", json::array()).size(), requests_at_stop);
  EXPECT_EQ(StatusTexts().back(), "removed");
  EXPECT_EQ(PackageRequests("HEAD").size(), 1u) << "no further attempt, no probe";
}

TEST_F(DownloadStage, AComponentNameThatIsNoPlainFileNameRefusesTheList) {
  // A Windows path that climbs out of the folder, a parent reference, a path with a slash, and an
  // empty name.
  for (const char* name : {"..\\..\\Windows\\x", "..", "a/b", ""}) {
    SCOPED_TRACE(name);
    // The task is not running between cases, so the states can be cleared directly.
    states_.clear();
    // The md5 is never checked: the list is refused before any download.
    OfferList({{.size = 4, .type = 1, .name = name, .url = server_.PackageUrl("/pkg/x.7z"), .md5 = "00"}});
    Install task(host_, engine_.context(), *oem_table_);
    EXPECT_EQ(task.Main(), kInstQueryComponentsFailed);
    EXPECT_EQ(StatusTexts().back(), "error");
  }
  // Across all four names the package host saw no request at all.
  EXPECT_TRUE(server_.PackageStats().value("requests", json::array()).empty());
}

TEST_F(DownloadStage, AnUnknownInstallActionOnlyStartsAndCompletes) {
  // Neither download-only nor any other action the task handles.
  engine_.config.install_action = 3;
  auto record = std::make_shared<ScriptedDownloader::Record>();
  Install task(host_, engine_.context(), *oem_table_, [record] { return std::make_unique<ScriptedDownloader>(record); });
  EXPECT_EQ(task.Main(), kInstOk);
  EXPECT_EQ(engine_.config.exit_code, 55) << "the exit code is left as it was";
  std::vector<InstStatus> codes;
  for (const InstallEvent& event : host_->calls_of<InstallEvent>()) codes.push_back(event.code);
  EXPECT_EQ(codes, (std::vector<InstStatus>{kInstStatusStart, kInstStatusComplete}));
  // The task publishes no install state for this action.
  EXPECT_TRUE(StatusTexts().empty());
}

}  // namespace

}  // namespace impl
