// The facade against the stand-in's package host: the outcome of every kind of start, each through
// the result function and the future, and what the host was asked.
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "tests/downloader/package_host_fixture.h"
#include "tools/devserver/certificates.h"

namespace download_testing {
namespace {

using shuttle::Result;

// kSmall is 262144 bytes; under small_slices the 64 KiB slices split it into four ranges, which is
// why Complete expects four served ranges.
constexpr size_t kSmall = 256 * 1024;
// The slice length under slice_policy 1, so the second slice runs from 65536 to 131071, the range
// the reset cases aim their faults at.
constexpr int64_t kSmallSlice = 64 * 1024;

struct OutcomeCase;
// gtest finds this PrintTo and prints a case by its name alone, so a failure report does not dump
// the bytes of the std::function and the JSON rules.
void PrintTo(const OutcomeCase& c, std::ostream* out);

// One row of the outcome table: the host's rules, the URL and target passed to start, the thread
// and slice settings, the Result that the future and the callback must both deliver, and an
// optional check of files and requests.
struct OutcomeCase {
  std::string name;
  std::vector<nlohmann::json> faults;  // package-host rules
  std::string url_path;                // "" for an empty URL
  std::string target;                  // Windows path
  // Copied into options before start; NoThreads passes 0, and that run ends in UNKNOWN_ERROR after
  // the temporary file exists but before any GET.
  int32_t thread_num;
  bool small_slices;  // four slices of 64 KiB instead of one
  Result expected;
  // Runs after the shared assertions and gets the fixture, so it can read content_ and the
  // requests the host served; a null check means no further check.
  std::function<void(class ShuttleOutcomeTest&)> check;
};

void PrintTo(const OutcomeCase& c, std::ostream* out) { *out << c.name; }

// Derives from the package-host fixture so the free check lambdas can reach the server's records
// and the content_ field through the test object.
class ShuttleOutcomeTest : public PackageHostTest, public ::testing::WithParamInterface<OutcomeCase> {
 public:
  // Filled by AddPackage at the start of each case; checks compare the finished or kept file
  // against these bytes.
  std::string content_;
};

TEST_P(ShuttleOutcomeTest, EndsWithItsResult) {
  const OutcomeCase& c = GetParam();
  // The package is added before the faults, and each fault is asserted, so a case never runs
  // against a host that dropped one of its rules.
  content_ = AddPackage("a.bin", kSmall);
  for (const nlohmann::json& fault : c.faults) ASSERT_TRUE(server_.AddPackageFault(fault));
  auto shuttle = MakeShuttle();
  shuttle->options().thread_num = c.thread_num;
  // slice_policy 1 with kSmallSlice as its value gives fixed 64 KiB slices; without it the run
  // uses one slice for the whole file.
  if (c.small_slices) {
    shuttle->options().slice_policy = 1;
    shuttle->options().slice_policy_value = kSmallSlice;
  }
  // The callback's value starts here, and result_calls_ is checked as well, because NoThreads
  // expects UNKNOWN_ERROR and a callback that never ran would otherwise pass.
  Result delivered = shuttle::UNKNOWN_ERROR;
  // An empty url_path passes "" itself rather than a built URL; the two trailing nullptrs leave
  // the progress and speed callbacks unset.
  std::shared_future<Result> done =
      shuttle->start(c.url_path.empty() ? "" : server_.PackageUrl(c.url_path), c.target,
                     [&](Result result) {
                       delivered = result;
                       ++result_calls_;
                     },
                     nullptr, nullptr);
  // Blocks on the shared future until the run settles.
  const Result result = Wait(done);
  EXPECT_EQ(result, c.expected) << shuttle::ResultName(result) << "\n" << Log();
  EXPECT_EQ(delivered, result);
  // Exactly one callback per start, with the same value as the future, whatever the outcome.
  EXPECT_EQ(result_calls_, 1);
  // Every outcome, success or failure, returns the shuttle to IDLE.
  EXPECT_EQ(shuttle->state(), shuttle::IDLE);
  if (c.check) c.check(*this);
}

// A Windows-style path; HostTarget maps it to where the file lands on the test host.
const std::string kTarget = "C:\\downloads\\a.bin";

// The host path of the target; a suffix of ".shuttle" or ".segindex" names the temporary file or
// the index kept beside it.
std::filesystem::path Host(ShuttleOutcomeTest& t, const std::string& suffix = "") {
  return t.HostTarget("a.bin").string() + suffix;
}

// How often one exact Range header was served, so retries of a single slice can be counted.
int Count(const std::vector<std::string>& ranges, const std::string& range) {
  return static_cast<int>(std::count(ranges.begin(), ranges.end(), range));
}

// The last lambda turns each case's name into the test name.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, ShuttleOutcomeTest,
    ::testing::Values(
        OutcomeCase{"Complete", {}, "/pkg/a.bin", kTarget, 4, true, shuttle::SUCCESSED,
                    [](ShuttleOutcomeTest& t) {
                      EXPECT_TRUE(ReadFile(Host(t)) == t.content_);
                      // After success neither the temporary file nor the index remains.
                      EXPECT_FALSE(std::filesystem::exists(Host(t, ".shuttle")));
                      EXPECT_FALSE(std::filesystem::exists(Host(t, ".segindex")));
                      EXPECT_EQ(t.RangesServed().size(), 4u);
                    }},
        OutcomeCase{"HeadNotFound", {{{"path", "/pkg/a.bin"}, {"method", "HEAD"}, {"status", 404}}}, "/pkg/a.bin",
                    kTarget, 4, false, shuttle::FETCH_FILE_INFO_FAILED,
                    [](ShuttleOutcomeTest& t) {
                      // A 404 to HEAD is asked twice before FETCH_FILE_INFO_FAILED, and no GET
                      // follows.
                      EXPECT_EQ(t.Served("HEAD").size(), 2u);
                      EXPECT_TRUE(t.Served("GET").empty());
                    }},
        OutcomeCase{"HeadPartial", {{{"path", "/pkg/a.bin"}, {"method", "HEAD"}, {"status", 206}}}, "/pkg/a.bin",
                    kTarget, 4, false, shuttle::FETCH_FILE_INFO_FAILED,
                    [](ShuttleOutcomeTest& t) { EXPECT_EQ(t.Served("HEAD").size(), 2u); }},
        OutcomeCase{"NoContentLength", {{{"path", "/pkg/a.bin"}, {"no_length", true}}}, "/pkg/a.bin", kTarget, 4,
                    true, shuttle::NOT_CLEARLY_RESULT,
                    [](ShuttleOutcomeTest& t) {
                      // One open-ended slice took the whole body; the file stays for a check by digest.
                      EXPECT_EQ(t.RangesServed(), std::vector<std::string>{""});
                      // Without a length the bytes stay under the ".shuttle" name and are not
                      // renamed to the target.
                      EXPECT_TRUE(ReadFile(Host(t, ".shuttle")) == t.content_);
                      EXPECT_FALSE(std::filesystem::exists(Host(t)));
                    }},
        OutcomeCase{"RedirectToNoContentLength", {{{"path", "/pkg/a.bin"}, {"no_length", true}}}, "/r/a.bin",
                    kTarget, 4, true, shuttle::NOT_CLEARLY_RESULT,
                    [](ShuttleOutcomeTest& t) {
                      // The redirect's own Content-Length is not taken for the file's size.
                      EXPECT_TRUE(ReadFile(Host(t, ".shuttle")) == t.content_);
                    }},
        OutcomeCase{"Redirect", {}, "/r/a.bin", kTarget, 4, true, shuttle::SUCCESSED,
                    [](ShuttleOutcomeTest& t) { EXPECT_TRUE(ReadFile(Host(t)) == t.content_); }},
        OutcomeCase{"ZeroLength", {{{"path", "/pkg/a.bin"}, {"zero_length", true}}}, "/pkg/a.bin", kTarget, 4, true,
                    shuttle::SUCCESSED,
                    [](ShuttleOutcomeTest& t) {
                      // A zero length makes an empty target directly, with no GET at all.
                      EXPECT_TRUE(std::filesystem::exists(Host(t)));
                      EXPECT_EQ(std::filesystem::file_size(Host(t)), 0u);
                      EXPECT_FALSE(std::filesystem::exists(Host(t, ".shuttle")));
                      EXPECT_FALSE(std::filesystem::exists(Host(t, ".segindex")));
                      EXPECT_TRUE(t.Served("GET").empty());
                    }},
        OutcomeCase{"EmptyUrl", {}, "", kTarget, 4, false, shuttle::INVALID_URL,
                    [](ShuttleOutcomeTest& t) {
                      // An empty URL is refused before any HEAD and before the target's folder is
                      // made.
                      EXPECT_TRUE(t.Served("HEAD").empty());
                      EXPECT_FALSE(std::filesystem::exists(t.HostTarget("").parent_path()));
                    }},
        OutcomeCase{"ForbiddenCharacterInName", {}, "/pkg/a.bin", "C:\\downloads\\a?b.bin", 4, false,
                    shuttle::INVALID_TARGET_FILE_PATH,
                    [](ShuttleOutcomeTest& t) { EXPECT_TRUE(t.Served("HEAD").empty()); }},
        OutcomeCase{"EmptyFileName", {}, "/pkg/a.bin", "C:\\downloads\\", 4, false, shuttle::INVALID_TARGET_FILE_PATH,
                    nullptr},
        OutcomeCase{"NoDrive", {}, "/pkg/a.bin", "Q:\\downloads\\a.bin", 4, false, shuttle::INVALID_TARGET_FILE_PATH,
                    nullptr},
        OutcomeCase{"ForwardSlashes", {}, "/pkg/a.bin", "C:/downloads/a.bin", 4, false, shuttle::SUCCESSED,
                    [](ShuttleOutcomeTest& t) { EXPECT_TRUE(ReadFile(Host(t)) == t.content_); }},
        OutcomeCase{"NoThreads", {}, "/pkg/a.bin", kTarget, 0, true, shuttle::UNKNOWN_ERROR,
                    [](ShuttleOutcomeTest& t) {
                      // The temporary file exists, so the zero-thread failure comes after space
                      // was reserved but before any slice was asked for.
                      EXPECT_TRUE(std::filesystem::exists(Host(t, ".shuttle")));
                      EXPECT_TRUE(t.Served("GET").empty());
                    }},
        OutcomeCase{"RangeResetBelowLimit",
                    {{{"path", "/pkg/a.bin"}, {"range_start", kSmallSlice}, {"times", 2}, {"reset_after", 1000}}},
                    "/pkg/a.bin", kTarget, 4, true, shuttle::SUCCESSED,
                    [](ShuttleOutcomeTest& t) {
                      // The host resets the 65536 range twice, after 1000 bytes each time; the
                      // third request completes it, so the range is served three times.
                      EXPECT_EQ(Count(t.RangesServed(), "bytes=65536-131071"), 3);
                      EXPECT_TRUE(ReadFile(Host(t)) == t.content_);
                    }},
        OutcomeCase{"RangeResetAtLimit",
                    {{{"path", "/pkg/a.bin"}, {"range_start", kSmallSlice}, {"times", 3}, {"reset_after", 1000}}},
                    "/pkg/a.bin", kTarget, 4, true, shuttle::SLICE_DOWNLOAD_FAILED,
                    [](ShuttleOutcomeTest& t) {
                      // Not started a fourth time; the others completed.
                      EXPECT_EQ(Count(t.RangesServed(), "bytes=65536-131071"), 3);
                      // The other slices still run once each; the target is not made, and the
                      // index stays for a later resume.
                      EXPECT_EQ(Count(t.RangesServed(), "bytes=131072-196607"), 1);
                      EXPECT_FALSE(std::filesystem::exists(Host(t)));
                      EXPECT_TRUE(std::filesystem::exists(Host(t, ".segindex")));
                    }},
        OutcomeCase{"IgnoredRangeOnManySlices",
                    {{{"path", "/pkg/a.bin"}, {"method", "GET"}, {"ignore_range", true}}}, "/pkg/a.bin", kTarget, 4,
                    true, shuttle::SLICE_DOWNLOAD_FAILED,
                    [](ShuttleOutcomeTest& t) {
                      // Whole bodies are refused by every slice but the first: nothing lands at a
                      // wrong offset.
                      const std::string kept = ReadFile(Host(t, ".shuttle"));
                      // The temporary file keeps the full size because space is reserved up front.
                      ASSERT_EQ(kept.size(), t.content_.size());
                      // Past the first slice only zeros remain: each later slice refused the whole
                      // body it was sent.
                      EXPECT_TRUE(kept.substr(kSmallSlice) == std::string(t.content_.size() - kSmallSlice, '\0'));
                      EXPECT_FALSE(std::filesystem::exists(Host(t)));
                    }},
        OutcomeCase{"IgnoredRangeOnOneSlice",
                    {{{"path", "/pkg/a.bin"}, {"method", "GET"}, {"ignore_range", true}}}, "/pkg/a.bin", kTarget, 4,
                    false, shuttle::SUCCESSED,
                    [](ShuttleOutcomeTest& t) { EXPECT_TRUE(ReadFile(Host(t)) == t.content_); }}),
    [](const ::testing::TestParamInfo<OutcomeCase>& info) { return info.param.name; });

// A second start during a run must not disturb the first run.
TEST_F(PackageHostTest, SecondStartIsRefusedAndTheFirstRunGoesOn) {
  const std::string content = AddPackage("slow.bin", 512 * 1024);
  // At a rate of 256 KiB per second the 512 KiB file takes about two seconds, so the first run is
  // still going when the second start is made.
  ASSERT_TRUE(server_.AddPackageFault({{"path", "/pkg/slow.bin"}, {"rate", 256 * 1024}}));
  auto shuttle = MakeShuttle();
  std::atomic<int> first_calls{0};
  std::shared_future<Result> first = shuttle->start(
      server_.PackageUrl("/pkg/slow.bin"), WindowsTarget("slow.bin"), [&](Result) { ++first_calls; }, nullptr,
      nullptr);
  // Starts at SUCCESSED, so the next checks prove the callback ran with the refusal.
  Result second_delivered = shuttle::SUCCESSED;
  std::shared_future<Result> second = shuttle->start(
      server_.PackageUrl("/pkg/slow.bin"), WindowsTarget("other.bin"), [&](Result r) { second_delivered = r; },
      nullptr, nullptr);
  // The refused start's future settles at once, without waiting for the first run.
  EXPECT_EQ(Wait(second), shuttle::ALREADY_DOWNLOADING);
  EXPECT_EQ(second_delivered, shuttle::ALREADY_DOWNLOADING);
  EXPECT_EQ(Wait(first), shuttle::SUCCESSED) << Log();
  EXPECT_EQ(first_calls, 1);
  EXPECT_TRUE(ReadFile(HostTarget("slow.bin")) == content);
  // Nothing is written for the refused target.
  EXPECT_FALSE(std::filesystem::exists(HostTarget("other.bin")));

  // Once the run has ended, the next start is taken.
  EXPECT_EQ(Download(*shuttle, server_.PackageUrl("/pkg/slow.bin"), WindowsTarget("again.bin")), shuttle::SUCCESSED);
}

TEST_F(PackageHostTest, StopDuringTheFileInformationRequestCancels) {
  AddPackage("a.bin", kSmall);
  // The services' listener holds the answer back for a minute.
  ASSERT_TRUE(server_.AddFault({{"path", "/files/a.bin"}, {"delay_ms", 60000}}));
  auto shuttle = MakeShuttle();
  std::shared_future<Result> done =
      shuttle->start(server_.ProductionUrl("/files/a.bin"), WindowsTarget("a.bin"), nullptr, nullptr, nullptr);
  // stop returns with the state already IDLE, as the next line checks.
  shuttle->stop();
  EXPECT_EQ(shuttle->state(), shuttle::IDLE);
  EXPECT_EQ(Wait(done), shuttle::CANCELED) << Log();
  // future() returns the same result as the future from start.
  EXPECT_EQ(shuttle->future().get(), shuttle::CANCELED);
  // The size was never known, so no temporary file was made.
  EXPECT_FALSE(std::filesystem::exists(HostTarget("a.bin").string() + ".shuttle"));
}

TEST_F(PackageHostTest, ASizeAboveTheMostExpectedIsRefusedBeforeAnySpaceIsReserved) {
  const std::string content = AddPackage("a.bin", kSmall);
  const int64_t size = static_cast<int64_t>(kSmall);
  struct Case {
    const char* name;
    int64_t max_file_size;
    bool no_length;  // the host gives no size and sends the body open-ended
    Result expected;
  };
  const Case cases[] = {
      {"above", size - 1, false, shuttle::FETCH_FILE_INFO_FAILED},
      {"at the limit", size, false, shuttle::SUCCESSED},
      {"no limit", -1, false, shuttle::SUCCESSED},
      // Without a size, the open-ended transfer takes no byte past the limit.
      {"open-ended past the limit", size / 2, true, shuttle::NOT_CLEARLY_RESULT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The reset clears the previous case's rules and served records, so the HEAD and GET counts
    // belong to this case alone.
    ASSERT_TRUE(server_.PackageControl({{"reset", true}}));
    if (c.no_length) {
      ASSERT_TRUE(server_.AddPackageFault({{"path", "/pkg/a.bin"}, {"no_length", true}}));
    }
    const std::string target = std::string(c.name) + ".bin";
    auto shuttle = MakeShuttle();
    // -1 means no limit; size - 1 is one byte under the file's 262144.
    shuttle->options().max_file_size = c.max_file_size;
    EXPECT_EQ(Download(*shuttle, server_.PackageUrl("/pkg/a.bin"), WindowsTarget(target)), c.expected) << Log();
    const std::filesystem::path temporary = HostTarget(target).string() + ".shuttle";
    if (c.expected == shuttle::SUCCESSED) {
      EXPECT_TRUE(ReadFile(HostTarget(target)) == content);
    } else if (c.no_length) {
      // An open-ended body is cut off at the limit, so the kept file is no larger than
      // max_file_size.
      EXPECT_LE(static_cast<int64_t>(std::filesystem::file_size(temporary)), c.max_file_size);
      EXPECT_NE(Log().find("received more than the file may hold, refused"), std::string::npos);
    } else {
      // Both file-information attempts refused the claim; nothing was made or fetched.
      EXPECT_EQ(Served("HEAD").size(), 2u);
      EXPECT_TRUE(Served("GET").empty());
      EXPECT_FALSE(std::filesystem::exists(temporary));
      EXPECT_FALSE(std::filesystem::exists(HostTarget(target)));
      // 262144 is kSmall and 262143 is the limit of the "above" case.
      EXPECT_NE(Log().find("File size 262144 is above the most expected, 262143.\n"), std::string::npos) << Log();
    }
  }
}

// With no run, stop, pause and resume change nothing.
TEST_F(PackageHostTest, StopAndPauseWithoutARunDoNothing) {
  auto shuttle = MakeShuttle();
  shuttle->stop();
  shuttle->pause();
  shuttle->resume();
  EXPECT_EQ(shuttle->state(), shuttle::IDLE);
  // No start has ever made a future, so future() returns an invalid one.
  EXPECT_FALSE(shuttle->future().valid());
}

TEST_F(PackageHostTest, TlsPeerIsVerifiedAgainstTheTrustedBundle) {
  const std::string content = AddPackage("a.bin", kSmall);
  auto trusting = MakeShuttle();  // the machine's bundle holds the stand-in's authority
  EXPECT_EQ(Download(*trusting, server_.PackageTlsUrl("/pkg/a.bin"), WindowsTarget("a.bin")), shuttle::SUCCESSED)
      << Log();
  EXPECT_TRUE(ReadFile(HostTarget("a.bin")) == content);

  // The reset makes the counts below belong to the second shuttle alone.
  ASSERT_TRUE(server_.PackageControl({{"reset", true}}));
  auto other = MakeShuttle();
  // Another authority's certificate alone: the stand-in is unknown there.
  other->options().trusted_certificates = devserver::MakeServerIdentity({"127.0.0.1"}).ca_pem;
  EXPECT_EQ(Download(*other, server_.PackageTlsUrl("/pkg/a.bin"), WindowsTarget("b.bin")),
            shuttle::FETCH_FILE_INFO_FAILED);
  // Both attempts fail before any request reaches the host, so nothing is served.
  EXPECT_TRUE(Served("HEAD").empty());
  EXPECT_TRUE(Served("GET").empty());
}

}  // namespace
}  // namespace download_testing
