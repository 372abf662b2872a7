// Sending the archive to the stand-in's diagnosis upload endpoint: the bytes that arrive, the host
// the switch picks, and the one line each failure logs (the logger opens once per process, so the
// cases run in a second run of this program).
#include "common/portable/feedback/diagnosis/upload.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>

#include "base/logger.h"
#include "base/product_env.h"
#include "base/registry.h"
#include "tests/src/log_lines.h"
#include "tests/support/devserver.h"
#include "tests/support/event_log.h"
#include "tests/support/product_tree.h"
#include "tests/support/pseudo_random_bytes.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_machine_root.h"

namespace common {

namespace {

using testing::ElementsAre;
using testing::Pair;

// The server must store this path unchanged, and the monitor event's URL must contain it.
constexpr char kRemote[] = "tessaro/diagnosis/2024/05/17/0123456789abcdef0123456789abcdef/17159328000000000.7z";
// PutFile writes the archive here before Upload reads it.
constexpr char16_t kArchive[] = u"C:\\diag\\TessaroDiagnosis-17159328000000000.7z";

TEST(DiagnosisUpload, TheArchiveArrivesWholeAtTheHostTheSwitchPicks) {
  testing_support::TempMachineRoot root;
  testing_support::EnableEventLog(root);
  testing_support::Devserver server(root);
  ASSERT_TRUE(server.ready());
  base::MultiInst::Instance().Init(u"Tessaro");
  // 3 << 20 is 3145728 pseudo-random bytes from seed 21. Any truncation or change of the body
  // makes the stored file differ.
  const std::string archive = testing_support::PseudoRandomBytes(3 << 20, 21);
  testing_support::PutFile(kArchive, archive);

  // With api_debug_mode at 1 the upload must reach the "diagnosis_test" listener; with 0 it must
  // reach "diagnosis".
  for (bool test_host : {false, true}) {
    ASSERT_TRUE(base::reg::SetQword(base::reg::Hive::kCurrentUser, u"SOFTWARE\\Quillon\\Tessaro", u"api_debug_mode",
                                    test_host ? 1 : 0));
    // Reset clears the server's stored uploads, so WaitForDiagnosisUploads(1) sees only this
    // round's upload.
    ASSERT_TRUE(server.DiagnosisControl({{"reset", true}}));
    EXPECT_TRUE(diagnosis::Upload(kRemote, kArchive));
    const nlohmann::json stored = server.WaitForDiagnosisUploads(1);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0]["remote_path"], kRemote);
    EXPECT_EQ(stored[0]["listener"], test_host ? "diagnosis_test" : "diagnosis");
    EXPECT_EQ(testing_support::ReadHostFile(stored[0]["file"].get<std::string>()), archive);
  }
  // Every upload ends with its request-monitor event.
  int monitored = 0;
  // Each round's upload must leave one cgi_monitor event whose URL holds the callback path with
  // this remote path, which gives 2 for the two rounds.
  for (const auto& event : testing_support::ReadEventLog()) {
    if (event.event == "cgi_monitor" && event.params.at("cgi_request_url").find("/upload/callback_log?remote_path=" +
                                                                                std::string(kRemote)) != std::string::npos) {
      ++monitored;
    }
  }
  EXPECT_EQ(monitored, 2);
}

// The parent runs this same test once per case in a child marked with the case name. The child
// opens the logger in append mode so every child adds to one log. It expects Upload to succeed
// only for "upload-ok", and returns before the parent's setup.
TEST(DiagnosisUpload, EachFailureLogsOneLine) {
  const std::string mark = testing_support::ChildMark();
  // rfind with position 0 only checks for a prefix.
  if (mark.rfind("upload-", 0) == 0) {
    base::MultiInst::Instance().Init(u"Tessaro");
    base::Logger::Instance().Open("velmora_install", std::ios::app);
    EXPECT_EQ(diagnosis::Upload(kRemote, mark == "upload-missing" ? u"C:\\diag\\none.7z" : kArchive),
              mark == "upload-ok");
    base::Logger::Instance().Close();
    return;
  }
  testing_support::TempMachineRoot root;
  root.SetSettings({{"web_stall_seconds", 1}});  // a silent endpoint ends the upload after a second
  testing_support::Devserver server(root);
  ASSERT_TRUE(server.ready());
  testing_support::PutFile(kArchive, "archive");
  const std::string path = "/upload/callback_log";
  struct Case {
    const char* mark;
    std::function<bool()> fault;
  } cases[] = {
      {"upload-ok", [] { return true; }},
      {"upload-500", [&] { return server.AddFault({{"path", path}, {"times", 1}, {"status", 500}}); }},
      {"upload-refused", [&] { return server.DiagnosisControl({{"refuse", true}}); }},
      {"upload-stalled",
       [&] {
         // The refusal set in the previous case stays until this case clears it, so the cases must
         // run in this order.
         return server.DiagnosisControl({{"refuse", false}}) &&
                server.AddFault({{"path", path}, {"times", 1}, {"delay_ms", 30000}});
       }},
      {"upload-missing", [] { return true; }},
  };
  // Each case's fault is installed before its child runs. A fault with times 1 affects one
  // request.
  for (const Case& c : cases) {
    ASSERT_TRUE(c.fault()) << c.mark;
    testing_support::ProgramRun run = testing_support::RunTestInChild("DiagnosisUpload.EachFailureLogsOneLine", c.mark);
    EXPECT_EQ(run.exit_code, 0) << c.mark << ": " << run.out;
  }
  // Only lines tagged "Upload" are kept. The ok and missing-archive cases add none, so the 500,
  // refused and stalled cases give the three lines in that order.
  std::vector<std::pair<std::string, std::string>> upload_lines;
  for (const auto& line : testing_support::ReadLogLines()) {
    if (line.first == "Upload") upload_lines.push_back(line);
  }
  EXPECT_THAT(upload_lines, ElementsAre(Pair("Upload", "upload diagnosis fail, error code [0], http code [500]"),
                                        Pair("Upload", "upload diagnosis fail, error code [7], http code [0]"),
                                        Pair("Upload", "upload diagnosis fail, error code [28], http code [0]")));
  // The missing archive sent nothing: the one stored is the first case's.
  EXPECT_EQ(server.DiagnosisStats()["uploads"], 1);
}

}  // namespace

}  // namespace common
