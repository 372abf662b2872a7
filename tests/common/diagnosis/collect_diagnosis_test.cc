// A diagnosis collected from a product installed in the test machine: the archive's names, read by
// an independent reader; links planted in the log folders; the archive library; the folders and
// archives that stay behind; and the bounds that keep a huge log tree from stalling it.
#include "common/portable/feedback/diagnosis/collect_diagnosis.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "base/fake_clock.h"
#include "common/portable/feedback/diagnosis/diagnosis_log.h"
#include "tests/support/product_tree.h"
#include "tests/support/temp_machine_root.h"

namespace common {

namespace {

namespace fs = std::filesystem;
using platform::WString;
using testing::IsSupersetOf;
using testing_support::ArchiveEntry;
using testing_support::ArchiveNames;
using testing_support::PutFile;
using testing_support::Under;

// The number in this name is used as it stands. After a run, the temp folder must hold this name
// but no entry named by its stem without .7z.
constexpr char16_t kArchiveName[] = u"TessaroDiagnosis-17159328000000000.7z";

class CollectDiagnosisTest : public ::testing::Test {
 protected:
  // The host journal is turned off in the machine description, so tests that want event logs put
  // them with PutEventLogs.
  CollectDiagnosisTest() { root_.DescribeMachine({{"host_journal", false}}); }

  // Plain concatenation: TempEntries finds the archive directly inside product_temp, so
  // product_temp carries its trailing separator.
  WString ArchivePath() const { return places_.product_temp + kArchiveName; }
  fs::path HostArchive() const { return *platform::ToHostPath(ArchivePath()); }

  // What every archive holds besides the product's logs.
  static std::set<std::string> SummaryNames() { return {"diagnosis.log", "Application.evtx", "System.evtx"}; }

  // A log tree with one file of each kind the steps take, and files they leave.
  void SeedLogs() const {
    // Setup logs are tagged by the folder just above logs: Foo/logs gives setup-Foo, and
    // Foo/Bar/logs gives setup-Bar.
    const WString component = Under(places_.data_root, u"Component");
    PutFile(Under(component, u"Foo\\logs\\setup.log"), "setup");
    PutFile(Under(component, u"Foo\\Bar\\logs\\bar.log"), "bar");
    PutFile(Under(places_.engine, u"logs\\engine.log"), "engine");
    PutFile(Under(places_.engine, u"logs\\sub\\x.klog"), "klog");
    // Absent from SeededNames, so a .LOG extension in upper case is not matched, while the .klog
    // in a subfolder is.
    PutFile(Under(places_.engine, u"logs\\Engine.LOG"), "upper case");
    PutFile(Under(places_.engine, u"logs\\trace.txt"), "not a log");
    PutFile(Under(places_.application, u"5.2.0\\logs\\short.log"), "three numbers");
    PutFile(Under(places_.application, u"5.2.0.10a\\logs\\suffix.log"), "not a version");
    // gl.log, ulvar_main.log and velmora_drv1.log are taken under the ulvar tag, while other.log,
    // in the same engine folder, is not.
    PutFile(Under(places_.engine, u"render\\gl.log"), "render");
    PutFile(Under(places_.engine, u"ulvar_main.log"), "ulvar");
    PutFile(Under(places_.engine, u"velmora_drv1.log"), "driver");
    PutFile(Under(places_.engine, u"other.log"), "not the engine's");
    const WString orbitto = base::MultiInst::Instance().GetComponentDir(base::kComponentOrbitto, false);
    PutFile(Under(orbitto, u"1.0.0.1\\logs\\assistant.log"), "assistant");
    const WString app = base::MultiInst::Instance().GetDataAppDir();
    PutFile(Under(app, u"logcatd.1"), "logcat");
    PutFile(Under(app, u"logs\\tombstone_03"), "tombstone");
    const WString box = base::MultiInst::Instance().GetComponentVersionDir(base::kComponentBox, false);
    PutFile(Under(box, u"logs\\box.log"), "box");
    const WString image = base::MultiInst::Instance().GetComponentDir(base::kComponentImage, false);
    // Two files with one base name in different folders give a single [image]dup.log entry. Equal
    // contents let the check pass whichever of the two is kept.
    PutFile(Under(image, u"logs\\a\\dup.log"), "first or second");
    PutFile(Under(image, u"logs\\b\\dup.log"), "first or second");
    PutFile(Under(places_.product_temp, u"velmora_install.log"), "install");
    PutFile(Under(places_.product_temp, u"CEF_Velmora.log"), "cef 1");
    PutFile(Under(places_.product_temp, u"CEF_VelmoraStore.log"), "cef 2");
    // A log in the product temp folder is taken only when its name is listed, so unlisted.log
    // stays out.
    PutFile(Under(places_.product_temp, u"unlisted.log"), "not in the table");
    PutFile(Under(places_.temp, u"AndroidEmulator\\emulator.log"), "emulator");
    PutFile(Under(places_.data_root, u"tzrk_data\\log\\t.log"), "tzrk");
    PutFile(Under(places_.temp, u"vrel_cgsdk\\c.log"), "cloud");
    PutFile(Under(base::MultiInst::Instance().GetDataSubDir(base::kDataContextMenu, false), u"context_menu_x.txt"),
            "menu");
  }

  // The names the seeded tree gives.
  static std::set<std::string> SeededNames() {
    // Each name is a bracketed tag for its source, some with a version, followed by the file's own
    // name.
    std::set<std::string> names = SummaryNames();
    names.insert({"[setup-Foo]setup.log", "[setup-Bar]bar.log", "[velmora-5.2.0.10]engine.log",
                  "[velmora-5.2.0.10]x.klog", "[orbitto-1.0.0.1]assistant.log", "[ulvar-5.2.0.10]gl.log",
                  "[ulvar-5.2.0.10]ulvar_main.log", "[ulvar-5.2.0.10]velmora_drv1.log", "[ulvar_android]logcatd.1",
                  "[ulvar]tombstone_03", "[udex]box.log", "[image]dup.log", "[temp-install]velmora_install.log",
                  "[temp-cef]CEF_Velmora.log", "[temp-cef]CEF_VelmoraStore.log", "[render]emulator.log", "[tzrk]t.log",
                  "[cloud_sdk]c.log", "[context_menu]context_menu_x.txt"});
    return names;
  }

  // The folders and files left in the product's temporary folder.
  std::set<std::string> TempEntries() const {
    std::set<std::string> names;
    // Only the top level is listed, which is where the archive and the runs' folders lie.
    for (const auto& entry : fs::directory_iterator(*platform::ToHostPath(places_.product_temp))) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

  testing_support::TempMachineRoot root_;
  // Declared after root_, so RecordProduct runs against the temporary machine that root_ has
  // already set up.
  testing_support::ProductPlaces places_ = testing_support::RecordProduct();
};

TEST_F(CollectDiagnosisTest, TheArchiveHoldsExactlyTheLogsOfTheSeededProduct) {
  testing_support::PutArchiveLibrary(places_);
  testing_support::PutEventLogs(root_.dir());
  SeedLogs();
  // No extra files, and default limits.
  ASSERT_TRUE(diagnosis::CollectDiagnosis(ArchivePath(), {}));

  // Exact equality, so any file taken beyond the seeded set fails here.
  EXPECT_EQ(ArchiveNames(HostArchive()), SeededNames());
  EXPECT_EQ(ArchiveEntry(HostArchive(), "[velmora-5.2.0.10]x.klog"), "klog");
  EXPECT_EQ(ArchiveEntry(HostArchive(), "[image]dup.log"), "first or second");
  // The event logs hold the recent events only.
  const std::string application = ArchiveEntry(HostArchive(), "Application.evtx");
  EXPECT_NE(application.find("Application recent"), std::string::npos) << application;
  EXPECT_EQ(application.find("old"), std::string::npos) << application;

  // The summary opens with the machine's lines, each ended by CR LF.
  const std::string summary = ArchiveEntry(HostArchive(), "diagnosis.log");
  // rfind from position 0 tests that the summary starts with the CPU line.
  EXPECT_EQ(summary.rfind("CPU: ", 0), 0u) << summary;
  EXPECT_NE(summary.find("\r\nVelmoraVersion: 5.2.0.10\r\n"), std::string::npos) << summary;
  EXPECT_NE(summary.find("\r\nUdexVersion: 2.0.0.1\r\n"), std::string::npos) << summary;
  EXPECT_NE(summary.find("\r\nChannelId: 2000\r\n"), std::string::npos) << summary;
  EXPECT_NE(summary.find("\r\nTessaro.exe cpu:-1 private memory:0\r\n"), std::string::npos) << summary;
  // The last line also ends with CR LF.
  EXPECT_EQ(summary.substr(summary.size() - 2), "\r\n");

  // Only the archive stays.
  EXPECT_THAT(TempEntries(), testing::Not(testing::Contains("TessaroDiagnosis-17159328000000000")));
  EXPECT_THAT(TempEntries(), testing::Contains("TessaroDiagnosis-17159328000000000.7z"));
}

TEST_F(CollectDiagnosisTest, LinksPlantedInTheLogFoldersAreNeverFollowed) {
  testing_support::PutArchiveLibrary(places_);
  // Targets outside every log folder, whose contents must not reach the archive through the links
  // below.
  const fs::path outside = root_.dir() / "outside";
  fs::create_directories(outside / "folder");
  std::ofstream(outside / "secret.log") << "secret";
  std::ofstream(outside / "folder" / "inside.log") << "secret";
  const WString image_logs = Under(base::MultiInst::Instance().GetComponentDir(base::kComponentImage, false), u"logs");
  PutFile(Under(image_logs, u"plain.log"), "plain");
  fs::path logs = *platform::ToHostPath(image_logs);
  // A file link and a folder link inside a log folder that is read.
  fs::create_symlink(outside / "secret.log", logs / "secret.log");
  fs::create_symlink(outside / "folder", logs / "linked");
  // A whole log root, and a temp-table file, that are links.
  fs::create_symlink(outside / "folder", testing_support::HostOf(Under(places_.data_root, u"tzrk_data\\log")));
  fs::create_symlink(outside / "secret.log", testing_support::HostOf(Under(places_.product_temp, u"launcher.log")));
  // A pipe under a log's name: neither copied nor waited on.
  ASSERT_EQ(::mkfifo((logs / "pipe.log").c_str(), 0600), 0);

  ASSERT_TRUE(diagnosis::CollectDiagnosis(ArchivePath(), {}));
  std::set<std::string> want = SummaryNames();
  want.insert("[image]plain.log");
  std::set<std::string> got = ArchiveNames(HostArchive());
  // Erasing on both sides keeps the comparison true whether or not event logs appear.
  got.erase("Application.evtx");  // the host's journal is not read here
  got.erase("System.evtx");
  want.erase("Application.evtx");
  want.erase("System.evtx");
  EXPECT_EQ(got, want);
}

// The installer packs with its own writer: a diagnosis asked for before any install wrote the
// archive library out still gives its archive.
TEST_F(CollectDiagnosisTest, NoArchiveLibraryIsNeeded) {
  // PutArchiveLibrary is not called, so the archive must be written without the library.
  SeedLogs();
  ASSERT_TRUE(diagnosis::CollectDiagnosis(ArchivePath(), {}));
  std::set<std::string> want = SeededNames();
  want.erase("Application.evtx");  // no event logs in this machine
  want.erase("System.evtx");
  EXPECT_EQ(ArchiveNames(HostArchive()), want);
  EXPECT_THAT(TempEntries(), testing::Not(testing::Contains("TessaroDiagnosis-17159328000000000")));
}

// However many logs, or however large, are planted in the log folders the collection reaches
// earlier, the installer's own log is in the archive.
TEST_F(CollectDiagnosisTest, TheInstallersOwnLogIsTakenBeforeThePlantedOnes) {
  testing_support::PutArchiveLibrary(places_);
  PutFile(Under(places_.product_temp, u"velmora_install.log"), "the installer's own");
  const WString planted = Under(Under(places_.data_root, u"Component"), u"planted\\logs");
  // Forty files are more than the ten the count allows, and the 2 MiB file below alone is more
  // than the 1 MiB byte budget.
  for (int i = 0; i < 40; ++i) PutFile(Under(planted, platform::Utf8ToUtf16(std::to_string(i) + ".log")), "planted");
  {
    std::ofstream out(testing_support::HostOf(Under(planted, u"large.log")), std::ios::binary);
    // Seeking to 2 MiB minus one and writing one byte makes a 2 MiB file.
    out.seekp((2ll << 20) - 1);
    out.put('x');
  }
  struct Case {
    const char* name;
    diagnosis::CollectionLimits limits;
  };
  // Each limits value changes one field and keeps the other bounds at their defaults.
  diagnosis::CollectionLimits few_files;
  few_files.files = 10;
  diagnosis::CollectionLimits few_bytes;
  few_bytes.total_bytes = 1 << 20;
  const Case cases[] = {{"the count used up", few_files}, {"the bytes used up", few_bytes}};
  for (const Case& c : cases) {
    // Both runs reuse one archive path; the check reads whatever the latest run left there.
    ASSERT_TRUE(diagnosis::CollectDiagnosis(ArchivePath(), {}, c.limits)) << c.name;
    EXPECT_EQ(ArchiveEntry(HostArchive(), "[temp-install]velmora_install.log"), "the installer's own") << c.name;
  }
}

// A log whose name is not UTF-8 (any account that writes a log folder can plant one) is archived
// under its name made valid: each stray byte becomes U+FFFD, and a number keeps the names that
// become one apart, from each other and from the names other files have of their own. The other
// logs are archived as ever.
TEST_F(CollectDiagnosisTest, LogsWhoseNamesAreNotUtf8AreKeptUnderValidNamesThatNeverClash) {
  const WString image_logs = Under(base::MultiInst::Instance().GetComponentDir(base::kComponentImage, false), u"logs");
  PutFile(Under(image_logs, u"plain.log"), "plain");
  const fs::path logs = *platform::ToHostPath(image_logs);
  const std::string mark = "\xEF\xBF\xBD";  // U+FFFD
  // \xFF and \xFE both become bad-U+FFFD.log, the name the third file already has, and the fourth
  // holds its (2) form. Those two keep their own names, so the stray ones get (3) and (4). The cut
  // sequence \xE6\x97 has two stray bytes, so it gives two U+FFFD.
  const std::pair<std::string, std::string> files[] = {
      {"bad-\xFF.log", "ff"},
      {"bad-\xFE.log", "fe"},
      {"bad-" + mark + ".log", "its own name"},
      {"bad-" + mark + " (2).log", "its own name too"},
      {"cut-\xE6\x97.log", "a character cut short"},
  };
  // Binary mode writes the contents byte for byte.
  for (const auto& [name, content] : files) std::ofstream(logs / name, std::ios::binary) << content;
  // A component folder whose name is not UTF-8: its setup tag is made valid the same way.
  const fs::path setup = *platform::ToHostPath(Under(places_.data_root, u"Component")) / "set\xFFup" / "logs";
  fs::create_directories(setup);
  std::ofstream(setup / "setup.log") << "setup";

  ASSERT_TRUE(diagnosis::CollectDiagnosis(ArchivePath(), {}));
  // No event logs were put, so diagnosis.log is the only entry besides the logs.
  EXPECT_EQ(ArchiveNames(HostArchive()),
            (std::set<std::string>{"diagnosis.log", "[image]plain.log", "[image]bad-" + mark + ".log",
                                   "[image]bad-" + mark + " (2).log", "[image]bad-" + mark + " (3).log",
                                   "[image]bad-" + mark + " (4).log", "[image]cut-" + mark + mark + ".log",
                                   "[setup-set" + mark + "up]setup.log"}));
  EXPECT_EQ(ArchiveEntry(HostArchive(), "[image]plain.log"), "plain");
  EXPECT_EQ(ArchiveEntry(HostArchive(), "[image]bad-" + mark + ".log"), "its own name");
  EXPECT_EQ(ArchiveEntry(HostArchive(), "[image]bad-" + mark + " (2).log"), "its own name too");
  // Which stray file takes (3) and which takes (4) is not fixed, so the two contents are compared
  // as a set.
  EXPECT_EQ((std::set<std::string>{ArchiveEntry(HostArchive(), "[image]bad-" + mark + " (3).log"),
                                   ArchiveEntry(HostArchive(), "[image]bad-" + mark + " (4).log")}),
            (std::set<std::string>{"ff", "fe"}));
  EXPECT_EQ(ArchiveEntry(HostArchive(), "[image]cut-" + mark + mark + ".log"), "a character cut short");
  EXPECT_EQ(ArchiveEntry(HostArchive(), "[setup-set" + mark + "up]setup.log"), "setup");
}

TEST_F(CollectDiagnosisTest, NeitherEventLogIsNoFailure) {
  testing_support::PutArchiveLibrary(places_);
  ASSERT_TRUE(diagnosis::CollectDiagnosis(ArchivePath(), {}));
  // With no event logs and no logs, the run still succeeds and the archive holds the summary
  // alone.
  EXPECT_EQ(ArchiveNames(HostArchive()), std::set<std::string>{"diagnosis.log"});
}

TEST_F(CollectDiagnosisTest, ExtraFilesArePlainFilesBelowTheirLimit) {
  testing_support::PutArchiveLibrary(places_);
  // Windows-style paths; HostOf gives each one's file in the host tree.
  const WString small = u"C:\\extra\\small.dmp";
  const WString large = u"C:\\extra\\large.dmp";
  const WString link = u"C:\\extra\\link.dmp";
  PutFile(small, "small");
  {
    std::ofstream out(testing_support::HostOf(large), std::ios::binary);
    // Seeking to the limit minus one and writing one byte gives a file of exactly
    // kMaxExtraFileBytes bytes.
    out.seekp(static_cast<std::streamoff>(diagnosis::kMaxExtraFileBytes) - 1);
    out.put('x');  // exactly the limit: not taken
  }
  fs::create_symlink(*platform::ToHostPath(small), testing_support::HostOf(link));
  // Only small.dmp is taken. The file at the limit, the link and the missing path are passed over
  // without failing the run. Extras are archived under their bare file names, with no tag.
  ASSERT_TRUE(diagnosis::CollectDiagnosis(ArchivePath(), {small, large, link, u"C:\\extra\\missing.dmp"}));
  std::set<std::string> want = {"diagnosis.log", "small.dmp"};
  EXPECT_EQ(ArchiveNames(HostArchive()), want);
}

TEST_F(CollectDiagnosisTest, RunsAtTheSameTimeUseFoldersOfTheirOwnAndArchivesDoNotPileUp) {
  testing_support::PutArchiveLibrary(places_);
  SeedLogs();
  // A run that died with its process, long ago, and one that may still be going on elsewhere.
  fs::create_directories(*platform::ToHostPath(places_.product_temp + u"TessaroDiagnosis-10000000000000000"));
  base::FakeClock clock;  // its calendar starts in 2024
  base::ScopedClockOverride use(clock);
  // young carries the fake clock's wall time in 100 ns units since the epoch, so it reads as a run
  // started now; it must stay.
  const std::string young = "TessaroDiagnosis-" + std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                                       clock.WallNow().time_since_epoch()).count() / 100);
  fs::create_directories(*platform::ToHostPath(places_.product_temp) / young);

  std::vector<WString> archives;
  // The four names differ only in their last digit, 0 to 3, so archive 0 is the oldest.
  for (int i = 0; i < 4; ++i) archives.push_back(places_.product_temp + platform::Utf8ToUtf16("TessaroDiagnosis-1700000000000000" + std::to_string(i) + ".7z"));
  std::vector<std::thread> runs;
  std::atomic<int> packed{0};
  for (const WString& archive : {archives[0], archives[1]}) {
    // archive is captured by value because the list element it names is gone once the loop ends,
    // before the threads are joined. packed is atomic because both threads add to it.
    runs.emplace_back([&packed, archive] { packed += diagnosis::CollectDiagnosis(archive, {}) ? 1 : 0; });
  }
  for (std::thread& run : runs) run.join();
  EXPECT_EQ(packed, 2);
  // Both archives are complete: the seeded names less the two event logs, which this test does not
  // put.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(ArchiveNames(*platform::ToHostPath(archives[i])).size(), SeededNames().size() - 2);

  // Two more: the oldest archive goes, the newest kKeptArchives earlier ones stay with the new one.
  ASSERT_TRUE(diagnosis::CollectDiagnosis(archives[2], {}));
  ASSERT_TRUE(diagnosis::CollectDiagnosis(archives[3], {}));
  std::set<std::string> left;
  for (const std::string& name : TempEntries()) {
    // The filter drops the seeded logs that also lie in product_temp.
    if (name.rfind("TessaroDiagnosis", 0) == 0) left.insert(name);
  }
  EXPECT_EQ(left, (std::set<std::string>{"TessaroDiagnosis-17000000000000001.7z", "TessaroDiagnosis-17000000000000002.7z",
                                         "TessaroDiagnosis-17000000000000003.7z", young}));
}

TEST_F(CollectDiagnosisTest, BoundsKeepAHugeLogTreeFromHoldingTheArchiveBack) {
  testing_support::PutArchiveLibrary(places_);
  const WString image_logs = Under(base::MultiInst::Instance().GetComponentDir(base::kComponentImage, false), u"logs");
  // Several GiB that take no disk: only the copied tail is read.
  {
    std::ofstream out(testing_support::HostOf(Under(image_logs, u"huge.log")), std::ios::binary);
    // Seeking to 3 GiB minus four and writing four bytes gives a 3 GiB sparse file that ends with
    // the line "end".
    out.seekp((3ll << 30) - 4);
    out << "end\n";
  }
  // 300 small files in one subfolder, and one log four folders below the log root.
  for (int i = 0; i < 300; ++i) PutFile(Under(image_logs, platform::Utf8ToUtf16("many\\" + std::to_string(i) + ".log")), "x");
  PutFile(Under(image_logs, u"deep\\1\\2\\3\\4\\deep.log"), "deep");

  struct Case {
    const char* name;
    diagnosis::CollectionLimits limits;
    size_t want_logs;  // entries besides diagnosis.log
  };
  diagnosis::CollectionLimits tail;
  tail.file_bytes = 1 << 20;
  diagnosis::CollectionLimits few_files;
  few_files.files = 10;
  diagnosis::CollectionLimits few_entries;
  few_entries.tree_entries = 50;
  diagnosis::CollectionLimits shallow;
  shallow.tree_depth = 3;
  diagnosis::CollectionLimits no_time;
  no_time.time = std::chrono::seconds(0);
  // 302 counts huge.log, the 300 files and deep.log. A depth of 3 drops deep.log only, giving 301.
  // Ten files stop the copies at 10. With no time, nothing is copied, but the summary is still
  // written.
  const Case cases[] = {
      {"a huge log gives its tail", tail, 302},
      {"copies end at the count", few_files, 10},
      {"the walk ends at its entries", few_entries, 0},  // counted, not only copied: checked below
      {"deep folders are not entered", shallow, 301},
      {"nothing is copied once the time is up", no_time, 0},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(diagnosis::CollectDiagnosis(ArchivePath(), {}, c.limits)) << c.name;
    std::set<std::string> names = ArchiveNames(HostArchive());
    ASSERT_TRUE(names.count("diagnosis.log")) << c.name;
    if (std::string(c.name) == "the walk ends at its entries") {
      // The walk counts the entries it visits, so fewer than 50 logs, but at least one, end up in
      // the archive.
      EXPECT_LT(names.size() - 1, 50u) << c.name;
      EXPECT_GT(names.size() - 1, 0u) << c.name;
      continue;
    }
    EXPECT_EQ(names.size() - 1, c.want_logs) << c.name;
    if (names.count("[image]huge.log")) {
      const std::string huge = ArchiveEntry(HostArchive(), "[image]huge.log");
      // The copy is the file's last file_bytes bytes, or the whole file when it is smaller. With
      // the 1 MiB limit, that is 1 MiB ending in the file's last line.
      EXPECT_EQ(huge.size(), std::min<uint64_t>(c.limits.file_bytes, 3ull << 30)) << c.name;
      EXPECT_EQ(huge.substr(huge.size() - 4), "end\n") << c.name;
    }
  }
}

TEST(SystemCpuMeter, ReadsTheShareOfTimeNotIdleSinceTheLastReading) {
  // One meter serves all cases, so each reading is measured from the last one that succeeded.
  diagnosis::SystemCpuMeter meter;
  // Busy share is 100 times (kernel + user - idle) over (kernel + user), taken on the differences
  // since the last reading. For example, {750,900,100} to {1000,1900,100} is 250 idle in 1000,
  // giving 75. No difference gives 100. Unreadable times give -1 and keep the last reading. 2 busy
  // out of 3 is cut to 66.
  struct Case {
    const char* name;
    std::optional<platform::SystemTimes> times;  // idle, kernel (idle included), user
    int32_t want;
  } cases[] = {
      {"the first reading: since the system started", platform::SystemTimes{750, 900, 100}, 25},
      {"a quarter idle", platform::SystemTimes{1000, 1900, 100}, 75},
      {"no time passed", platform::SystemTimes{1000, 1900, 100}, 100},
      {"the times cannot be read", std::nullopt, -1},
      {"after a failure, from the last reading", platform::SystemTimes{1500, 2900, 100}, 50},
      {"truncated toward zero", platform::SystemTimes{1501, 2901, 102}, 66},
  };
  for (const Case& c : cases) EXPECT_EQ(meter.Read(c.times), c.want) << c.name;
}

}  // namespace

}  // namespace common
