// The log file as a whole run writes it. The logger opens once per process, so every case runs the
// log probe (tests/log_probe) as a child against a fresh machine root.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <nlohmann/json.hpp>

#include "platform/core/host_path.h"
#include "platform/core/process_env.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_machine_root.h"

namespace base {

namespace {
namespace fs = std::filesystem;
using testing_support::RunBinProgram;
using testing_support::TempMachineRoot;

// The rule line that frames each section, 65 equals signs. ReadLog keeps it only in raw, and
// ExpectSection looks for it before the start banner and after the end banner.
const std::string kRule(65, '=');
// A log line: a bracketed time stamp to the millisecond, a [first.second] id pair, the function in
// brackets, then a colon and the message. Group 1 becomes Line::tid and group 2 Line::pid, so the
// thread id is the first number.
const std::regex kLineForm(R"(^\[\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\] \[(\d+)\.(\d+)\]\[([^\]]*)\]: (.*)$)");
// A banner has the same time stamp and id pair but no function part, and ends in log start or log
// end; group 3 keeps which one.
const std::regex kBannerForm(R"(^\[\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\] \[(\d+)\.(\d+)\] log (start|end)$)");

// The machine's temporary folder as a host path under whichever TempMachineRoot is live at the
// call, so the log paths below follow each case's fresh root.
fs::path TempFolder() { return *platform::ToHostPath(platform::TempPathW()); }
fs::path LogFolder() { return TempFolder() / "Quillon" / "Tessaro"; }
fs::path LogFile() { return LogFolder() / "velmora_install.log"; }

// Reads the whole file as bytes. A file that cannot be opened reads as an empty string, so a
// content comparison fails rather than throws.
std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

struct Line {
  unsigned long tid = 0;
  unsigned long pid = 0;
  std::string function;
  std::string message;
};

struct Banner {
  unsigned long tid = 0;
  unsigned long pid = 0;
  std::string kind;
  size_t index = 0;  // line number in the file
};

struct LogFileView {
  std::vector<std::string> raw;  // the file split at line feeds (a final line feed gives no entry)
  std::vector<Line> lines;
  std::vector<Banner> banners;
  std::vector<std::string> other;  // neither a line, a banner, a rule nor empty
};

// Splits the log into raw lines and sorts each one. The line form is tried before the banner form;
// rules and empty lines stay only in raw, so other holds just what neither form explains. The file
// must also be non-empty and end in a line feed, so its last line is complete.
LogFileView ReadLog() {
  LogFileView view;
  const std::string text = ReadAll(LogFile());
  EXPECT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  std::stringstream in(text);
  std::string raw;
  while (std::getline(in, raw)) {
    view.raw.push_back(raw);
    std::smatch m;
    if (std::regex_match(raw, m, kLineForm)) {
      view.lines.push_back({std::stoul(m[1]), std::stoul(m[2]), m[3], m[4]});
    } else if (std::regex_match(raw, m, kBannerForm)) {
      // The banner's index is its position in raw, the size after the push minus one;
      // ExpectSection uses it to find the lines around the banner.
      view.banners.push_back({std::stoul(m[1]), std::stoul(m[2]), m[3], view.raw.size() - 1});
    } else if (!raw.empty() && raw != kRule) {
      view.other.push_back(raw);
    }
  }
  return view;
}

// "tid <who> <id>" lines of the probe's output.
std::map<std::string, unsigned long> ThreadIds(const std::string& out) {
  // Reads whitespace-separated triples and keys them by the second word. The first word is not
  // checked, a later triple with the same name wins, and reading stops at the first id that is not
  // a number.
  std::map<std::string, unsigned long> ids;
  std::stringstream in(out);
  std::string tag, who;
  unsigned long id;
  while (in >> tag >> who >> id) ids[who] = id;
  return ids;
}

// One whole section: two empty lines, rule, start banner ... end banner, rule.
void ExpectSection(const LogFileView& log, size_t first, const Banner& start, const Banner& end) {
  // A section needs at least four raw entries from first on: two empty lines, the rule and the
  // start banner. In a fresh file first is 0, so raw[0] and raw[1] are empty, raw[2] is the rule
  // and the start banner must sit at index 3.
  ASSERT_GE(log.raw.size(), first + 4);
  EXPECT_EQ(log.raw[first], "");
  EXPECT_EQ(log.raw[first + 1], "");
  EXPECT_EQ(log.raw[first + 2], kRule);
  EXPECT_EQ(start.index, first + 3);
  EXPECT_EQ(start.kind, "start");
  EXPECT_EQ(end.kind, "end");
  // Checked before indexing, so an end banner on the last line fails instead of reading past raw.
  ASSERT_LT(end.index + 1, log.raw.size());
  EXPECT_EQ(log.raw[end.index + 1], kRule);
}

TEST(LoggerFile, SectionHoldsBannersAndLinesOfEveryArgumentKind) {
  TempMachineRoot root;
  auto run = RunBinProgram("log_probe", {"open", "kinds", "close"});
  ASSERT_EQ(run.exit_code, 0);
  const auto tids = ThreadIds(run.out);
  LogFileView log = ReadLog();
  // The message is built only when the check fails, so front() is never called on an empty other.
  EXPECT_TRUE(log.other.empty()) << log.other.front();
  ASSERT_EQ(log.banners.size(), 2u);
  ExpectSection(log, 0, log.banners[0], log.banners[1]);
  // The end banner and one rule end the file: with the banner at index i, raw holds exactly i + 2
  // entries.
  EXPECT_EQ(log.banners[1].index + 2, log.raw.size());
  for (const Banner& banner : log.banners) {
    EXPECT_EQ(banner.tid, tids.at("main"));  // opened and closed by the main thread
    EXPECT_EQ(banner.pid, static_cast<unsigned long>(run.pid));
  }
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"Kinds", "NotifyStart"},
      {"Kinds", "text a{b}c view {} c {{"},  // braces in values stay as they are
      {"Kinds", "{literal} 7"},
      {"Kinds", "extra"},  // an argument beyond the placeholders is not written
      {"Kinds", "flags true false"},
      {"Kinds", "ptr 0x1f"},
      {"Kinds", "ints -5 4294967295 18446744073709551615"},
      {"Kinds", "double 0.1"},
      {"Kinds", "code 0xC0000005"},
      {"Kinds", "too few {} {}"},  // a pattern its arguments can't fill is written as it stands
      {"Kinds", "six 123456"},
      {"DownloadStageImpl", "stage 3"},  // a method: its plain name, no class or namespace
      {"operator ()", "done true"},
  };
  // Any extra or missing line fails here, before the pairwise checks.
  ASSERT_EQ(log.lines.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(log.lines[i].function, expected[i].first) << i;
    EXPECT_EQ(log.lines[i].message, expected[i].second) << i;
    EXPECT_EQ(log.lines[i].tid, tids.at("main"));
    EXPECT_EQ(log.lines[i].pid, static_cast<unsigned long>(run.pid));
  }
}

TEST(LoggerFile, ThreadsWriteTheirOwnIdsUnderOneProcessIdInTheirOrder) {
  TempMachineRoot root;
  // These match the probe argument threads:6:300.
  constexpr int kThreads = 6, kLines = 300;
  auto run = RunBinProgram("log_probe", {"open", "threads:6:300", "close"});
  ASSERT_EQ(run.exit_code, 0);
  const auto tids = ThreadIds(run.out);
  // The six workers and main each report an id, and all seven must differ.
  ASSERT_EQ(tids.size(), kThreads + 1u);
  std::set<unsigned long> distinct;
  for (const auto& [who, tid] : tids) distinct.insert(tid);
  EXPECT_EQ(distinct.size(), tids.size());

  LogFileView log = ReadLog();
  EXPECT_TRUE(log.other.empty());
  ASSERT_EQ(log.lines.size(), static_cast<size_t>(kThreads * kLines));
  std::map<std::string, int> next;  // per worker, the line number expected next
  const std::regex worker(R"(worker (\d+) line (\d+))");
  for (const Line& line : log.lines) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line.message, m, worker)) << line.message;
    EXPECT_EQ(line.tid, tids.at(m[1])) << "a line carries the id of the thread that logged it";
    EXPECT_EQ(line.pid, static_cast<unsigned long>(run.pid));
    // Each worker's line numbers must come in the order 0, 1, 2 and so on, even though workers
    // interleave; next starts at 0 for a name seen the first time.
    EXPECT_EQ(std::stoi(m[2]), next[m[1]]++);
  }
  // With 1800 lines in all, this shows each of the six workers wrote all 300.
  for (const auto& [who, count] : next) EXPECT_EQ(count, kLines) << who;
}

TEST(LoggerFile, OnlyTheFirstOpenCountsAndLinesOutsideTheOpenSpanAreDropped) {
  TempMachineRoot root;
  // Close before Open is harmless and leaves Open working; a second Open (another name included)
  // and an Open after Close change nothing; Close twice writes nothing more.
  auto run = RunBinProgram("log_probe", {"log:before", "close", "open", "open:other", "threads:1:1", "close", "close",
                                    "log:after", "open", "log:after"});
  ASSERT_EQ(run.exit_code, 0);
  LogFileView log = ReadLog();
  EXPECT_TRUE(log.other.empty());
  ASSERT_EQ(log.banners.size(), 2u);
  ExpectSection(log, 0, log.banners[0], log.banners[1]);
  // Only the one line logged between the first open and the first close reaches the file;
  // log:before and both log:after lines are dropped.
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0].message, "worker 0 line 0");
  // The second open's other name never gets a file of its own.
  EXPECT_FALSE(fs::exists(LogFolder() / "other_name.log"));
}

TEST(LoggerFile, AnExistingFileIsContinuedOneSectionPerRun) {
  TempMachineRoot root;
  // A file from an earlier run, without sections, which must survive as the first line.
  fs::create_directories(LogFolder());
  { std::ofstream(LogFile(), std::ios::binary) << "old run\n"; }
  for (int run_number = 0; run_number < 2; ++run_number) {
    ASSERT_EQ(RunBinProgram("log_probe", {"open", "threads:1:2", "close"}).exit_code, 0);
  }
  LogFileView log = ReadLog();
  ASSERT_EQ(log.other, std::vector<std::string>{"old run"});
  EXPECT_EQ(log.raw[0], "old run");
  ASSERT_EQ(log.banners.size(), 4u);
  // The first new section starts right after the old line, at raw index 1.
  ExpectSection(log, 1, log.banners[0], log.banners[1]);
  // The second section begins just past the rule that follows the first end banner.
  ExpectSection(log, log.banners[1].index + 2, log.banners[2], log.banners[3]);
  // Two runs of one worker with two lines each.
  EXPECT_EQ(log.lines.size(), 4u);
  // Banners carry the process id, so the two sections come from different processes.
  EXPECT_NE(log.banners[0].pid, log.banners[2].pid);
}

TEST(LoggerFile, AnEntryThatIsNotAFolderMakesWayForTheFolder) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& tessaro, const fs::path& elsewhere)> make;
    bool target_kept;  // what a link led to is left alone
  };
  const std::vector<Case> cases = {
      {"plain file", [](const fs::path& t, const fs::path&) { std::ofstream(t) << "x"; }, false},
      {"link to a file",
       [](const fs::path& t, const fs::path& e) {
         std::ofstream(e) << "keep";
         fs::create_symlink(e, t);
       },
       true},
      {"dangling link", [](const fs::path& t, const fs::path& e) { fs::create_symlink(e / "missing", t); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempMachineRoot root;
    const fs::path elsewhere = root.dir() / "elsewhere";
    fs::create_directories(LogFolder().parent_path());
    // The case puts its entry where the log folder belongs, after its parent has been made.
    c.make(LogFolder(), elsewhere);
    ASSERT_EQ(RunBinProgram("log_probe", {"open", "threads:1:1", "close"}).exit_code, 0);
    // symlink_status does not follow links, so only a real folder passes, not a link left in
    // place.
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(LogFolder())));
    EXPECT_EQ(ReadLog().lines.size(), 1u);
    if (c.target_kept) {
      // Only the link-to-file case gives elsewhere any content, and the run must leave that
      // content as it was.
      EXPECT_EQ(ReadAll(elsewhere), "keep");
    }
  }
}

TEST(LoggerFile, ALinkToAFolderIsUsedAsTheFolder) {
  TempMachineRoot root;
  const fs::path target = root.dir() / "real-log-folder";
  fs::create_directories(target);
  fs::create_directories(LogFolder().parent_path());
  fs::create_directory_symlink(target, LogFolder());
  ASSERT_EQ(RunBinProgram("log_probe", {"open", "threads:1:1", "close"}).exit_code, 0);
  // The link itself stays, and the log file lands in the folder it leads to.
  EXPECT_TRUE(fs::is_symlink(LogFolder()));
  EXPECT_TRUE(fs::exists(target / "velmora_install.log"));
}

// The installer may run elevated while the desktop user owns the temporary folder: what a link
// planted there leads to outside the machine root is never made, grown or blocked on.
TEST(LoggerFile, NothingIsWrittenThroughALinkThatLeavesTheMachine) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& outside)> plant;
  };
  const std::vector<Case> cases = {
      {"a link at the log file's place",
       [](const fs::path& outside) {
         fs::create_directories(LogFolder());
         fs::create_symlink(outside / "victim", LogFile());
       }},
      {"the log folder a link out of the root",
       [](const fs::path& outside) {
         fs::create_directories(LogFolder().parent_path());
         fs::create_directory_symlink(outside, LogFolder());
       }},
      {"a parent folder a link out of the root",
       [](const fs::path& outside) {
         fs::create_directories(TempFolder());
         fs::create_directory_symlink(outside, TempFolder() / "Quillon");
       }},
      {"a pipe at the log file's place",
       [](const fs::path&) {
         fs::create_directories(LogFolder());
         // A named pipe at the file's place. Opening a pipe for writing can wait for a reader, yet
         // the run must still finish.
         ASSERT_EQ(::mkfifo(LogFile().c_str(), 0644), 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempMachineRoot root;
    // A sibling of the root directory, so it lies outside the machine root; each case removes it
    // itself at the end.
    const fs::path outside = root.dir().string() + "-outside";
    fs::create_directories(outside);
    std::ofstream(outside / "victim") << "keep";
    c.plant(outside);
    auto run = RunBinProgram("log_probe", {"open", "threads:1:5", "close"});
    // EXPECT rather than ASSERT, so the outside checks and the removal still run if the probe
    // fails.
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(ReadAll(outside / "victim"), "keep");
    size_t entries = 0;
    // Counts every entry at any depth below outside except victim, so anything a followed link
    // made there shows up.
    for (const auto& entry : fs::recursive_directory_iterator(outside)) entries += entry.path().filename() != "victim";
    EXPECT_EQ(entries, 0u) << "nothing is made outside the root";
    fs::remove_all(outside);
  }
}

TEST(LoggerFile, ALineIsCutAt64KiBWithAMark) {
  TempMachineRoot root;
  // long:N logs N copies of the three-byte sequence that short_text repeats, so long:100000 is
  // 300000 bytes and long:1000 is 3000; each is followed by an "after long" line.
  ASSERT_EQ(RunBinProgram("log_probe", {"open", "long:100000", "long:1000", "close"}).exit_code, 0);
  // Read without the line pattern: the library's pattern matcher recurses once per character.
  std::vector<std::string> lines;
  std::stringstream in(ReadAll(LogFile()));
  for (std::string line; std::getline(in, line);) {
    // Only log lines contain "]: ", so banners, rules and empty lines are left out.
    if (line.find("]: ") != std::string::npos) lines.push_back(line);
  }
  ASSERT_EQ(lines.size(), 4u);
  const std::string& cut = lines[0];
  // Seven is the length of ": long ", so text_at is where the repeated text starts.
  const size_t text_at = cut.find(": long ") + 7;
  const size_t mark_at = cut.find(" [line cut: ");
  ASSERT_NE(mark_at, std::string::npos);
  // The mark starts at most at 64 KiB and less than three bytes before it, so the cut keeps as
  // many whole three-byte units as fit below the limit.
  EXPECT_LE(mark_at, 64u * 1024);
  EXPECT_GT(mark_at + 3, 64u * 1024);
  EXPECT_EQ((mark_at - text_at) % 3, 0u) << "never inside a character";
  // The mark counts the bytes left out: 300000 minus the mark_at - text_at bytes written. If
  // text_at were 50, then 21828 units (65484 bytes) would fit, the mark would start at 65534 and
  // it would say 234516 more bytes.
  EXPECT_EQ(cut.substr(mark_at), " [line cut: " + std::to_string(text_at + 300000 - mark_at) + " more bytes]");
  EXPECT_TRUE(lines[1].ends_with("]: after long"));
  std::string short_text;
  for (int i = 0; i < 1000; ++i) short_text += "\xe4\xb8\xad";
  // 3000 bytes stay well under the limit and arrive whole.
  EXPECT_TRUE(lines[2].ends_with("]: long " + short_text));
  EXPECT_TRUE(lines[3].ends_with("]: after long"));
}

TEST(LoggerFile, WithoutAFolderOrFileTheProgramRunsOnAndWritesNothing) {
  struct Case {
    const char* what;
    std::function<void(const TempMachineRoot&)> block;
  };
  const std::vector<Case> cases = {
      {"a plain file where the parent folder belongs",
       [](const TempMachineRoot&) {
         // A plain file where the log folder's parent belongs, so that folder cannot be made.
         fs::create_directories(TempFolder());
         std::ofstream(TempFolder() / "Quillon") << "x";
       }},
      {"a folder where the log file belongs", [](const TempMachineRoot&) { fs::create_directories(LogFile()); }},
      {"no drive for the temporary folder",
       [](const TempMachineRoot& root) { root.DescribeMachine({{"drives", {{"C", nullptr}}}}); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempMachineRoot root;
    // Taken before the case changes the machine, so each case checks the same host path.
    const fs::path log_file = LogFile();
    c.block(root);
    auto run = RunBinProgram("log_probe", {"open", "threads:3:50", "kinds", "close", "close"});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(ThreadIds(run.out).size(), 4u);  // every step ran
    std::error_code ec;
    // The error_code form returns false instead of throwing when the path can't be examined.
    EXPECT_FALSE(fs::is_regular_file(log_file, ec));
  }
}

TEST(LoggerFile, AProcessEndingWithoutCloseStillWritesEveryLineAndTheEndBanner) {
  TempMachineRoot root;
  // There is no close step: the process exits with the file still open.
  auto run = RunBinProgram("log_probe", {"open", "threads:4:500"});
  ASSERT_EQ(run.exit_code, 0);
  LogFileView log = ReadLog();
  // All 4 × 500 lines reach the file.
  EXPECT_EQ(log.lines.size(), 2000u);
  ASSERT_EQ(log.banners.size(), 2u);
  ExpectSection(log, 0, log.banners[0], log.banners[1]);
  EXPECT_EQ(log.banners[1].index + 2, log.raw.size()) << "the end banner closes the file";
  // The end banner is written by the main thread, as it is with an explicit close.
  EXPECT_EQ(log.banners[1].tid, ThreadIds(run.out).at("main"));
}

}  // namespace

}  // namespace base
