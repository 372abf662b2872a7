// The client's own log: the line format, the writer with its start and end lines and rotation, and
// the process's logger, which writes only in debug mode.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "report_sdk/report/signet_request.h"
#include "report_sdk/report/utils/log/log.h"
#include "report_sdk/report/utils/log/logger.h"
#include "report_sdk/report/utils/request_log.h"
#include "tests/support/removed_at_end.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_machine_root.h"

using testing_support::TempMachineRoot;

namespace report_sdk {

namespace fs = std::filesystem;

namespace {

// 8388608 = 8 × 1024 × 1024, the eight-mebibyte size past which the logger moves its file aside.
constexpr uintmax_t kLimit = 8388608;
// Matches the timestamp that starts each line, such as 2024-05-01 08:09:10:011, with the
// milliseconds after a colon.
const char kTime[] = R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d:\d{3})";

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> ReadLines(const fs::path& path) {
  std::vector<std::string> lines;
  std::ifstream in(path, std::ios::binary);
  // getline splits on the newline and drops it, so the line lengths taken below lack the newline.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Waits, within a generous bound, for the writer to have done what `done` looks for.
template <typename Predicate>
bool Eventually(Predicate done) {
  // 2000 tries 5 ms apart bound the wait at about 10 seconds, followed by one last check.
  for (int i = 0; i < 2000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return done();
}

uintmax_t SizeOf(const fs::path& path) {
  std::error_code ec;
  uintmax_t size = fs::file_size(path, ec);
  // A missing file counts as size 0.
  return ec ? 0 : size;
}

void WriteLine(Signet::Logger& logger, const char16_t* message) {
  logger.Write(Signet::kLogError, "C:\\src\\storage.cc", "RequestStorage::Init", 12, 7, message);
}

namespace sample {
// These pass __PRETTY_FUNCTION__, so QualifiedFunctionName sees the compiler's full signature of a
// real function, a template member and a function in an anonymous namespace.
std::string Name() { return Signet::QualifiedFunctionName(__PRETTY_FUNCTION__); }
template <typename T>
struct Holder {
  static std::string Name(T) { return Signet::QualifiedFunctionName(__PRETTY_FUNCTION__); }
};
}  // namespace sample

std::string AnonymousName() { return Signet::QualifiedFunctionName(__PRETTY_FUNCTION__); }

}  // namespace

TEST(SignetLogLine, Format) {
  Signet::LogRecord record;
  // The fields are year, month, day, hour, minute, second and millisecond; the millisecond 11
  // prints as 011.
  record.time = {2024, 5, 1, 8, 9, 10, 11};
  record.thread_id = 4242;
  record.line = 57;
  record.function = "RequestStorage::Init";
  record.message = u"db init error:\u503C";
  struct Case {
    int level;
    const char* source;
    const char* line;
  };
  const Case cases[] = {
      {0, "C:\\a\\b\\x", "2024-05-01 08:09:10:011 [tid=4242][Info][x:RequestStorage::Init@:57] db init error:\xE5\x80\xBC\n"},
      {1, "/src/report_sdk/report/storage.cc",
       "2024-05-01 08:09:10:011 [tid=4242][Info][storage.cc:RequestStorage::Init@:57] db init error:\xE5\x80\xBC\n"},
      {2, "storage.cc",
       "2024-05-01 08:09:10:011 [tid=4242][Warn][storage.cc:RequestStorage::Init@:57] db init error:\xE5\x80\xBC\n"},
      {3, "storage.cc",
       "2024-05-01 08:09:10:011 [tid=4242][Error][storage.cc:RequestStorage::Init@:57] db init error:\xE5\x80\xBC\n"},
  };
  for (const Case& c : cases) {
    record.level = c.level;
    record.source_file = c.source;
    EXPECT_EQ(Signet::FormatLogLine(record), c.line);
  }

  // A source file or function longer than 259 characters is cut to 259.
  Signet::LogRecord cut = Signet::MakeLogRecord(1, std::string(300, 's'), std::string(300, 'f'), 1, 1, u"m");
  EXPECT_EQ(cut.source_file, std::string(259, 's'));
  EXPECT_EQ(cut.function, std::string(259, 'f'));
}

TEST(SignetLogLine, QualifiedFunctionNames) {
  struct Case {
    const char* signature;
    const char* name;
  };
  // The return type, the parameters, the qualifiers and a leading report_sdk:: are dropped, and a
  // lambda's signature yields operator ().
  const Case cases[] = {
      {"void Signet::Logger::Start()", "Signet::Logger::Start"},
      {"bool RequestStorage::Init(const std::string&, const SignetConfig&)", "RequestStorage::Init"},
      {"bool report_sdk::RequestStorage::Init()", "RequestStorage::Init"},
      {"static Signet::Logger& Signet::Logger::Instance()", "Signet::Logger::Instance"},
      {"bool SignetRequest::CheckResponse(std::string_view) const", "SignetRequest::CheckResponse"},
      {"void utils::LogRequest(std::string_view, const SignetRequest&)", "utils::LogRequest"},
      {"RequestStorage::~RequestStorage()", "RequestStorage::~RequestStorage"},
      {"void {anonymous}::Helper(int)", "Helper"},
      {"std::map<int, int> ns::Make(std::vector<int>)", "ns::Make"},
      {"void RequestStorage::Init()::<lambda(int)>", "operator ()"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Signet::QualifiedFunctionName(c.signature), c.name) << c.signature;
  }
  // Real signatures: an anonymous namespace ends the name.
  EXPECT_EQ(sample::Name(), "sample::Name");
  EXPECT_EQ(sample::Holder<int>::Name(1), "sample::Holder<T>::Name");
  EXPECT_EQ(AnonymousName(), "AnonymousName");
  EXPECT_EQ([] { return Signet::QualifiedFunctionName(__PRETTY_FUNCTION__); }(), "operator ()");
}

TEST(SignetLogger, StartLineFirstEndLineLastEarlierRunsAbove) {
  TempMachineRoot root;
  fs::create_directories(root.DriveC() / "logs");
  const fs::path file = root.DriveC() / "logs" / "l.log";
  // The line from an earlier run must stay first, because the logger appends to the file.
  std::ofstream(file, std::ios::binary) << "earlier run\n";
  {
    Signet::Logger logger(u"C:\\logs\\l.log");
    WriteLine(logger, u"db init error:x");
    // Stop, given 30 seconds, must succeed. The write after it comes too late and is lost, which
    // leaves four lines.
    ASSERT_TRUE(logger.Stop(std::chrono::seconds(30)));
    WriteLine(logger, u"after the stop");
  }
  std::vector<std::string> lines = ReadLines(file);
  ASSERT_EQ(lines.size(), 4u) << ReadText(file);
  EXPECT_EQ(lines[0], "earlier run");
  EXPECT_TRUE(std::regex_match(
      lines[1], std::regex(std::string(kTime) + R"( \[tid=\d+\]\[Info\]\[logger\.cc:Signet::Logger::Start@:\d+\] Start\.\.\.)")))
      << lines[1];
  EXPECT_TRUE(std::regex_match(
      lines[2], std::regex(std::string(kTime) + R"( \[tid=7\]\[Error\]\[storage\.cc:RequestStorage::Init@:12\] db init error:x)")))
      << lines[2];
  // The end line has only the timestamp, with no thread or source part.
  EXPECT_TRUE(std::regex_match(lines[3], std::regex(std::string(kTime) + " End\\.\\.\\.")))
      << lines[3];
}

TEST(SignetLogger, MovesTheFileAsideOncePastEightMebibytes) {
  TempMachineRoot root;
  fs::create_directories(root.DriveC() / "logs");
  const fs::path dir = root.DriveC() / "logs";
  // The lengths of this thread's start line and of one line of WriteLine, measured on a file of
  // their own.
  size_t start_length = 0, line_length = 0;
  {
    Signet::Logger logger(u"C:\\logs\\measure.log");
    WriteLine(logger, u"0123456789");
    ASSERT_TRUE(logger.Stop(std::chrono::seconds(30)));
    std::vector<std::string> lines = ReadLines(dir / "measure.log");
    // The three lines are the start line, the measured line and the end line.
    ASSERT_EQ(lines.size(), 3u);
    // The +1 counts the newline that ReadLines drops.
    start_length = lines[0].size() + 1;
    line_length = lines[1].size() + 1;
  }
  // With its newline, the filler leaves exactly start_length + line_length bytes to the limit. For
  // example, with 80 and 90 the filler is 8388437 bytes plus the newline, and the start line and
  // one WriteLine bring the file to 8388608.
  const std::string filler(kLimit - start_length - line_length - 1, 'x');
  const fs::path log = dir / "r.log", backup = dir / "r.log.bak";

  // A batch that ends exactly at the limit leaves the file; the next one moves it aside, replacing
  // an older backup, and a new file takes the lines that follow.
  std::ofstream(log, std::ios::binary) << filler << "\n";
  std::ofstream(backup, std::ios::binary) << "older backup";
  {
    Signet::Logger logger(u"C:\\logs\\r.log");
    WriteLine(logger, u"0123456789");
    // Reaching the limit exactly does not yet move the file.
    ASSERT_TRUE(Eventually([&] { return SizeOf(log) == kLimit; })) << SizeOf(log);
    WriteLine(logger, u"0123456789");
    // The second line takes the file past the limit, so it is moved to r.log.bak over the older
    // backup, holding kLimit + line_length bytes, and r.log starts empty.
    ASSERT_TRUE(Eventually([&] { return SizeOf(backup) == kLimit + line_length; })) << SizeOf(backup);
    EXPECT_EQ(SizeOf(log), 0u);
    WriteLine(logger, u"into the new file");
    ASSERT_TRUE(logger.Stop(std::chrono::seconds(30)));
  }
  // The new file holds only the line written after the move and the end line; no second start line
  // is written.
  std::vector<std::string> lines = ReadLines(log);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("into the new file"), std::string::npos);
  EXPECT_NE(lines[1].find(" End..."), std::string::npos);

  // When the last batch reaches the limit, the end line takes the file past it: it is moved aside
  // after that line, and no new file is started.
  fs::remove(backup);
  std::ofstream(log, std::ios::binary) << filler << "\n";
  {
    Signet::Logger logger(u"C:\\logs\\r.log");
    WriteLine(logger, u"0123456789");
    ASSERT_TRUE(Eventually([&] { return SizeOf(log) == kLimit; }));
    ASSERT_TRUE(logger.Stop(std::chrono::seconds(30)));
  }
  EXPECT_FALSE(fs::exists(log));
  const std::string moved = ReadText(backup);
  EXPECT_GT(moved.size(), kLimit);
  EXPECT_TRUE(moved.ends_with(" End...\n"));
}

// A link planted at the log's name, or at its folder, leads nowhere the logger writes: the lines
// are lost rather than appended to what the link names outside the machine.
TEST(SignetLogger, NeverWritesThroughALink) {
  struct Case {
    const char* what;
    const char* link;    // under drive C:, made a link to the outside entry
    bool link_a_folder;  // else a link to the outside file
    const char16_t* log;
  } cases[] = {
      {"a link at the file's name", "logs/l.log", false, u"C:\\logs\\l.log"},
      {"a link at the folder's name", "logs", true, u"C:\\logs\\l.log"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempMachineRoot root;
    // A folder beside the temporary root, named after it with -outside, so the link target lies
    // outside drive C and is removed when the test ends.
    const testing_support::RemovedAtEnd outside_folder(root.dir().parent_path() /
                                                       (root.dir().filename().string() + "-outside"));
    const fs::path& outside = outside_folder.path();
    fs::create_directories(outside);
    const fs::path target = outside / "l.log";
    std::ofstream(target, std::ios::binary) << "not the log's\n";
    const fs::path link = root.DriveC() / c.link;
    fs::create_directories(link.parent_path());
    // Either the log file's own name or its whole folder is made a symlink to the outside.
    fs::create_symlink(c.link_a_folder ? outside : target, link);
    {
      Signet::Logger logger(c.log);
      WriteLine(logger, u"db init error:x");
      ASSERT_TRUE(logger.Stop(std::chrono::seconds(30)));
    }
    // The outside file keeps its one line, the outside folder gains no new entry, and the link
    // itself is not removed.
    EXPECT_EQ(ReadText(target), "not the log's\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);
    EXPECT_TRUE(fs::is_symlink(link)) << "left in place";
  }
}

// The process's logger: a first run in a child with debug mode off, a second with it on.
TEST(SignetProcessLog, WritesOnlyInDebugMode) {
  const std::string mark = testing_support::ChildMark();
  // Run with a mark, this is the child: it logs and checks inside its own process and then
  // returns.
  if (!mark.empty()) {
    // Only the debug-off child turns logging off, and it does so before the first log call.
    if (mark == "debug-off") Signet::SetLoggingOff();
    SIGNET_LOG(Signet::kLogWarn) << "warned " << 42;
    SignetRequest request("ev", {{"log_id", "L1"}});
    // An empty response and text that is not a frame both fail the check; in debug mode each logs
    // a failure line through utils::LogRequest.
    EXPECT_FALSE(request.CheckResponse(""));
    EXPECT_FALSE(request.CheckResponse("not a frame"));
    // InstanceMade reports whether the process's logger was created, which must happen only in the
    // debug-on child.
    EXPECT_EQ(Signet::Logger::InstanceMade(), mark == "debug-on");
    return;  // the process's exit stops the logger
  }
  TempMachineRoot root;
  // The process's log is signet_report.log under the user's local Temp\Quillon\Tessaro folder in
  // the temporary root.
  const fs::path temp = root.DriveC() / "Users" / "tessaro" / "AppData" / "Local" / "Temp" / "Quillon" / "Tessaro";
  const fs::path log = temp / "signet_report.log";

  testing_support::ProgramRun off = testing_support::RunTestInChild("SignetProcessLog.WritesOnlyInDebugMode", "debug-off");
  ASSERT_EQ(off.exit_code, 0) << off.out;
  // With logging off, no log file is created at all.
  EXPECT_FALSE(fs::exists(log));

  fs::create_directories(temp);
  // A line from an earlier run, which the debug-on child must leave in place above its own lines.
  std::ofstream(log, std::ios::binary) << "earlier run\n";
  testing_support::ProgramRun on = testing_support::RunTestInChild("SignetProcessLog.WritesOnlyInDebugMode", "debug-on");
  ASSERT_EQ(on.exit_code, 0) << on.out;
  std::vector<std::string> lines = ReadLines(log);
  // The six lines are the earlier line, the start line, the warning, the two request failures and
  // the end line.
  ASSERT_EQ(lines.size(), 6u) << ReadText(log);
  const std::string head = std::string(kTime) + R"( \[tid=\d+\])";
  // The request lines follow the RequestLogText format with the tag first. event_time is empty and
  // report_count is 0 because the request was built with only log_id.
  const char* expected[] = {
      R"(\[Info\]\[logger\.cc:Signet::Logger::Start@:\d+\] Start\.\.\.)",
      R"(\[Warn\]\[signet_log_test\.cc:SignetProcessLog_WritesOnlyInDebugMode_Test::TestBody@:\d+\] warned 42)",
      R"(\[Info\]\[request_log\.cc:utils::LogRequest@:\d+\] Reponse_Empty_As_Failure, event_code=ev, log_id=L1, )"
      R"(event_time=, report_count=0)",
      R"(\[Info\]\[request_log\.cc:utils::LogRequest@:\d+\] Reponse_Parse_Failed_As_Failure, event_code=ev, )"
      R"(log_id=L1, event_time=, report_count=0)",
  };
  EXPECT_EQ(lines[0], "earlier run");
  for (size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_TRUE(std::regex_match(lines[i + 1], std::regex(head + expected[i]))) << lines[i + 1];
  }
  EXPECT_TRUE(std::regex_match(lines[5], std::regex(std::string(kTime) + " End\\.\\.\\."))) << lines[5];
}

}  // namespace report_sdk
