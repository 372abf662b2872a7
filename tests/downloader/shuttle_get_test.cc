// tessaro-shuttle get: one download from the command line, steered by signals.
#include <gtest/gtest.h>

#include <signal.h>

#include "tests/downloader/package_host_fixture.h"
#include "tests/support/child_process.h"

namespace download_testing {
namespace {

using testing_support::ChildProcess;

// Builds argv as the binary's path, the "get" subcommand, then the caller's arguments.
std::unique_ptr<ChildProcess> SpawnGet(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {testing_support::BinPath("tessaro-shuttle").string(), "get"};
  argv.insert(argv.end(), args.begin(), args.end());
  return ChildProcess::Spawn(argv);
}

// The downloaded count of the next "progress TOTAL DOWNLOADED" line; -1 when none came.
int64_t NextProgress(ChildProcess& child) {
  // Lines that are not progress reports are skipped; each read waits up to 60 seconds, and a
  // timeout or the end of output returns -1.
  std::string line;
  while (child.ReadLine(&line, 60000)) {
    long long total = 0;
    long long downloaded = 0;
    // sscanf returns 2 only when both numbers parsed.
    if (std::sscanf(line.c_str(), "progress %lld %lld", &total, &downloaded) == 2) return downloaded;
  }
  return -1;
}

TEST_F(PackageHostTest, GetDownloadsAndPrintsTheResult) {
  const std::string content = AddPackage("a.bin", 3 * 1024 * 1024);
  // A host path on drive C, given as the host knows it.
  auto child = SpawnGet({server_.PackageUrl("/pkg/a.bin"), HostTarget("a.bin").string(), "--threads", "8"});
  ASSERT_TRUE(child);
  std::string output;
  ASSERT_TRUE(child->ReadToEnd(&output, nullptr, 60000));
  EXPECT_EQ(child->Wait(), 0);
  // The program prints its result as the code followed by its name.
  EXPECT_NE(output.find("result 0 SUCCESSED\n"), std::string::npos) << output;
  EXPECT_TRUE(ReadFile(HostTarget("a.bin")) == content);
}

TEST_F(PackageHostTest, GetPausesResumesAndStopsOnSignals) {
  AddPackage("slow.bin", 1024 * 1024);
  // At 64 KiB per second the 1 MiB file takes about sixteen seconds, leaving time for each signal
  // to act mid-run.
  ASSERT_TRUE(server_.AddPackageFault({{"path", "/pkg/slow.bin"}, {"rate", 64 * 1024}}));
  // Policy 2 with value 2 asks for two slices, and --progress makes the child print the lines
  // NextProgress reads.
  auto child = SpawnGet({server_.PackageUrl("/pkg/slow.bin"), WindowsTarget("slow.bin"), "--threads", "2",
                         "--policy", "2", "--policy-value", "2", "--progress"});
  ASSERT_TRUE(child);
  int64_t downloaded = 0;
  while (downloaded == 0) downloaded = NextProgress(*child);
  ASSERT_GT(downloaded, 0);

  // SIGUSR1 pauses; two reports are skipped while in-flight bytes land, then the count must hold
  // still.
  child->Kill(SIGUSR1);
  NextProgress(*child);
  NextProgress(*child);  // what was in flight at the pause has landed
  const int64_t held = NextProgress(*child);
  EXPECT_EQ(NextProgress(*child), held);
  EXPECT_EQ(NextProgress(*child), held);

  // SIGUSR2 resumes; reports are read until the count grows again.
  child->Kill(SIGUSR2);
  int64_t after = held;
  while (after == held) after = NextProgress(*child);
  EXPECT_GT(after, held);

  // SIGINT stops the run: exit code 12 with CANCELED, and the index is kept for a later resume.
  child->Kill(SIGINT);
  std::string rest;
  ASSERT_TRUE(child->ReadToEnd(&rest, nullptr, 60000));
  EXPECT_EQ(child->Wait(), 12);
  EXPECT_NE(rest.find("result 12 CANCELED\n"), std::string::npos) << rest;
  EXPECT_TRUE(std::filesystem::exists(HostTarget("slow.bin").string() + ".segindex"));
}

TEST_F(PackageHostTest, GetRefusesATargetOffTheMachine) {
  // A target that is not on any drive is refused with exit code 255.
  auto child = SpawnGet({server_.PackageUrl("/pkg/a.bin"), "/nonexistent-drive/a.bin"});
  ASSERT_TRUE(child);
  std::string output;
  ASSERT_TRUE(child->ReadToEnd(&output, nullptr, 60000));
  EXPECT_EQ(child->Wait(), 255);
}

}  // namespace
}  // namespace download_testing
