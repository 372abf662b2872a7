// The summary that opens a diagnosis, on a described machine with the product's programs running.
#include "common/portable/feedback/diagnosis/diagnosis_log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <sstream>
#include <vector>

#include "base/machine_info.h"
#include "base/text_conv.h"
#include "platform/process/process.h"
#include "probe/machine_guid.h"
#include "probe/system_summary.h"
#include "tests/support/product_tree.h"
#include "tests/support/program_standin.h"
#include "tests/support/temp_machine_root.h"

namespace common {

namespace {

using platform::WString;
using testing::ElementsAreArray;

// Splits on each CR LF pair and keeps the text between pairs. The loop moves start past the
// two-byte terminator, so start equals text.size() only when the text ends in CR LF. Example:
// "a\r\nb\r\n" gives {"a", "b"} with start 6 equal to size 6. A trailing fragment without CR LF is
// left out of the result and the EXPECT reports it. Empty text gives no lines and no failure.
std::vector<std::string> CrlfLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
    lines.push_back(text.substr(start, end - start));
  }
  EXPECT_EQ(start, text.size()) << "a last line without CR LF";
  return lines;
}

// A program of the machine that runs until the test ends.
class Running {
 public:
  // Installs the program, describes it by file name with a delay_ms of 60000, and spawns it. It
  // then blocks until the program is seen running, so a log read right after construction finds
  // it.
  explicit Running(const WString& path) {
    testing_support::InstallProgram(path);
    testing_support::DescribeProgram(platform::Utf16ToUtf8(platform::winpath::FileName(path)), {{"delay_ms", 60000}});
    process_ = platform::SpawnProcess({path}).process;
    testing_support::WaitForProgramRuns(platform::Utf16ToUtf8(platform::winpath::FileName(path)));
  }
  // Sends SIGKILL only while the handle is valid, then waits on it with a 10000 limit, so no
  // spawned program outlives the test.
  ~Running() {
    if (process_.valid()) ::kill(static_cast<pid_t>(process_.pid()), SIGKILL);
    process_.Wait(10000);
  }
  uint32_t pid() const { return process_.pid(); }

 private:
  platform::ProcessHandle process_;
};

// Three display adapters are described, one of them twice, and three programs are started. The log
// must then match the expected lines exactly, in count and in order.
TEST(DiagnosisLog, SummarisesTheMachineAndTheProductsRunningPrograms) {
  testing_support::TempMachineRoot root;
  root.DescribeMachine({{"display_adapters",
                         {{{"description", "NVIDIA GeForce GTX 1050"}},
                          {{"description", "Intel(R) UHD Graphics 630"}},
                          {{"description", "NVIDIA GeForce GTX 1050"}}}},
                        // The host's free memory moves between the two reads below.
                        {"memory", {{"available_bytes", 6ull << 30}}}});
  const testing_support::ProductPlaces places = testing_support::RecordProduct();
  base::reg::SetQword(base::reg::Hive::kLocalMachine, u"SOFTWARE\\Quillon\\Tessaro", u"ChannelId", 3001);
  // The two host programs share a file name but only one host line is expected, so the one outside
  // the product folder must be left out of the log.
  Running store(testing_support::Under(places.engine, u"Tessaro.exe"));
  Running own_host(u"C:\\Program Files\\Quillon\\Tessaro\\Host\\ParleoAppEx.exe");
  Running other_host(u"C:\\Program Files\\Elsewhere\\ParleoAppEx.exe");

  const std::vector<std::string> lines = CrlfLines(diagnosis::DiagnosisLogText());
  // The repeated adapter is listed once, and the adapters are sorted by bytes: 'I' (0x49) comes
  // before 'N' (0x4E).
  std::vector<testing::Matcher<std::string>> want = {
      "CPU: " + base::GetCpuVendor().brand,
      "windows version: 10.0.19045",
      "GPU: ",
      "Intel(R) UHD Graphics 630",  // each description once, in byte order
      "NVIDIA GeForce GTX 1050",
      "MainVersion: 1.0.0.0",
      "VelmoraVersion: 5.2.0.10",
      "ImageVersion: 1.0.0.0",
      "UdexVersion: 2.0.0.1",
      "GUID: " + base::vezk_guid::GetMachineGuid(),
      "ChannelId: 3001",
      "env detect desc: ",
  };
  // Appended in the order CollectSystemInfo returns them, so the log must keep that function's
  // order.
  for (const auto& [label, value] : probe::CollectSystemInfo())
    want.push_back(base::WideToAnsi(label) + ": " + base::WideToAnsi(value));
  // These two programs are never started. A program that is not running is still listed, with cpu
  // -1 and private memory 0.
  want.push_back("KRBBoxHeadless.exe cpu:-1 private memory:0");
  want.push_back("TessaroEmulator.exe cpu:-1 private memory:0");
  // The product's own programs are measured; a host program elsewhere is another product's.
  want.push_back(testing::MatchesRegex("Tessaro\\.exe cpu:[0-9]+ private memory:[1-9][0-9]*"));
  want.push_back(testing::MatchesRegex("ParleoAppEx\\.exe cpu:[0-9]+ private memory:[1-9][0-9]*"));
  want.push_back(testing::MatchesRegex("system cpu usage:[0-9]+"));
  EXPECT_THAT(lines, ElementsAreArray(want));
}

}  // namespace

}  // namespace common
