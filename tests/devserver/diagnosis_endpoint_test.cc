// The stand-in's diagnosis upload endpoint: the remote path's form, the stored archive, the
// counts, and the faults it plays (an error status, a refused connection).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "tests/support/devserver.h"
#include "tests/support/pseudo_random_bytes.h"
#include "tools/devserver/diagnosis_uploads.h"
#include "tools/devserver/digests.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The one remote path the endpoint accepts in these tests: fixed leading folders, a zero-padded
// year/month/day, 32 lowercase hex digits, and a 17-digit name ending in .7z. Each invalid case
// below differs from it in one respect: an unpadded month, uppercase hex, 16 digits, a ".." climb,
// a leading slash, an extra trailing part, or nothing at all.
constexpr char kRemote[] = "tessaro/diagnosis/2024/05/17/0123456789abcdef0123456789abcdef/17159328000000000.7z";

// Reads the whole file as binary bytes. A file that cannot be opened yields an empty string, so a
// missing stored archive fails the comparison instead of throwing.
std::string ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Each test gets a fresh machine root, and the client trusts the certificate written under that
// root's certificates folder.
class DiagnosisEndpoint : public ::testing::Test {
 protected:
  // A multipart upload as the installer sends it, to the endpoint's production listener.
  httplib::Result Upload(int port, const std::string& remote_path, const std::string& content,
                         const std::string& part = "file") const {
    httplib::SSLClient client("127.0.0.1", port);
    client.set_ca_cert_path((root_.dir() / "certificates" / "tessaro-devserver.pem").c_str());
    client.enable_server_certificate_verification(true);
    client.set_read_timeout(std::chrono::seconds(60));
    // Only the third item has a filename and carries the bytes, under the form name `part`. The
    // first two are ordinary form fields whose names end in a colon, not request headers.
    httplib::MultipartFormDataItems items = {{"cache-control:", "no-cache", "", ""},
                                             {"content-type:", "multipart/form-data", "", ""},
                                             {part, content, "data", "application/octet-stream"}};
    // The remote path is appended to the query unescaped, so ".." segments reach the server
    // exactly as written.
    return client.Post(("/upload/callback_log?remote_path=" + remote_path).c_str(), items);
  }

  testing_support::TempMachineRoot root_;
};

TEST(DiagnosisRemotePath, OnlyTheInstallersFormNamesAFile) {
  struct Case {
    const char* path;
    bool valid;
  } cases[] = {
      {kRemote, true},
      {"tessaro/diagnosis/2024/5/17/0123456789abcdef0123456789abcdef/17159328000000000.7z", false},
      {"tessaro/diagnosis/2024/05/17/0123456789ABCDEF0123456789ABCDEF/17159328000000000.7z", false},
      {"tessaro/diagnosis/2024/05/17/0123456789abcdef0123456789abcdef/1715932800000000.7z", false},
      {"tessaro/diagnosis/2024/05/17/../../../../../../etc/17159328000000000.7z", false},
      {"/tessaro/diagnosis/2024/05/17/0123456789abcdef0123456789abcdef/17159328000000000.7z", false},
      {"tessaro/diagnosis/2024/05/17/0123456789abcdef0123456789abcdef/17159328000000000.7z/x", false},
      {"", false},
  };
  // Streaming the path into the failure message makes a failing case name itself.
  for (const Case& c : cases) EXPECT_EQ(devserver::IsDiagnosisRemotePath(c.path), c.valid) << c.path;
}

TEST_F(DiagnosisEndpoint, StoresEachArchiveUnderItsRemotePathAndCountsIt) {
  testing_support::Devserver server(root_);
  ASSERT_TRUE(server.ready());
  const std::string archive = testing_support::PseudoRandomBytes(200000, 11);
  httplib::Result result = Upload(server.diagnosis_port(), kRemote, archive);
  ASSERT_TRUE(result) << httplib::to_string(result.error());
  EXPECT_EQ(result->status, 200);
  EXPECT_EQ(json::parse(result->body), (json{{"code", 0}, {"msg", "ok"}}));
  // The archive is stored at diagnosis_uploads joined with the full remote path, so the nested
  // date and hex folders must be created by the server.
  EXPECT_EQ(ReadBytes(root_.dir() / "diagnosis_uploads" / kRemote), archive);

  // What is refused is answered 400 and stored nowhere.
  struct Refused {
    const char* name;
    std::string remote_path;
    std::string part;
  } refused[] = {
      {"a path that leaves the folder", "tessaro/diagnosis/../../x.7z", "file"},
      {"no file part", kRemote, "other"},
  };
  for (const Refused& r : refused) {
    // The refused uploads go to the second listener, diagnosis_test_port. This shows both
    // listeners apply the same checks, while the stored entry below records only the first
    // listener.
    httplib::Result answer = Upload(server.diagnosis_test_port(), r.remote_path, "x", r.part);
    ASSERT_TRUE(answer) << r.name;
    EXPECT_EQ(answer->status, 400) << r.name;
  }
  EXPECT_FALSE(fs::exists(root_.dir() / "x.7z"));

  // The counts cover every upload above: one stored, one traversal path refused, and one upload
  // without a file part, which is answered 400 but appears in neither count.
  const json stats = server.DiagnosisStats();
  EXPECT_EQ(stats["uploads"], 1);
  EXPECT_EQ(stats["refused"], 1);  // the one whose form was wrong; a form without the file is not counted
  ASSERT_EQ(stats["stored"].size(), 1u);
  EXPECT_EQ(stats["stored"][0]["remote_path"], kRemote);
  EXPECT_EQ(stats["stored"][0]["listener"], "diagnosis");
  EXPECT_EQ(stats["stored"][0]["size"], archive.size());
  EXPECT_EQ(stats["stored"][0]["sha256"], devserver::Sha256Hex(archive));
  // One upload is already stored, so this returns at once, well within the one-second bound.
  EXPECT_EQ(server.WaitForDiagnosisUploads(1, std::chrono::seconds(1)).size(), 1u);

  // A reset clears the counters, so uploads reads 0 again.
  ASSERT_TRUE(server.DiagnosisControl({{"reset", true}}));
  EXPECT_EQ(server.DiagnosisStats()["uploads"], 0);
}

TEST_F(DiagnosisEndpoint, FailsOnRequest) {
  testing_support::Devserver server(root_);
  ASSERT_TRUE(server.ready());

  ASSERT_TRUE(server.AddFault({{"path", "/upload/callback_log"}, {"times", 1}, {"status", 500}}));
  httplib::Result failed = Upload(server.diagnosis_port(), kRemote, "archive");
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->status, 500);

  // Refused: no connection at all, on both listeners, while the other services still answer.
  ASSERT_TRUE(server.DiagnosisControl({{"refuse", true}}));
  EXPECT_EQ(server.DiagnosisStats()["refusing"], true);
  // While refusing, neither listener accepts a connection, so the client reports a connection
  // error rather than any HTTP status.
  for (int port : {server.diagnosis_port(), server.diagnosis_test_port()}) {
    httplib::Result refused = Upload(port, kRemote, "archive");
    EXPECT_EQ(refused.error(), httplib::Error::Connection) << port;
  }
  httplib::SSLClient services("127.0.0.1", server.production_port());
  // Verification is off because only reachability matters here. ASSERT_TRUE checks that some
  // response arrived, and a 404 for the missing file counts.
  services.enable_server_certificate_verification(false);
  ASSERT_TRUE(services.Get("/files/none"));

  // Answering again on the same ports.
  ASSERT_TRUE(server.DiagnosisControl({{"refuse", false}}));
  httplib::Result again = Upload(server.diagnosis_port(), kRemote, "archive");
  ASSERT_TRUE(again) << httplib::to_string(again.error());
  EXPECT_EQ(again->status, 200);
  EXPECT_EQ(server.DiagnosisStats()["uploads"], 1);

  // A non-boolean value for refuse and a body that is not an object are both rejected by the
  // control call.
  for (const json& wrong : {json{{"refuse", "yes"}}, json::array()}) {
    EXPECT_FALSE(server.DiagnosisControl(wrong)) << wrong.dump();
  }
  // Stop returns the server process's exit status, which must be 0 after the faults and refusals
  // above.
  EXPECT_EQ(server.Stop(), 0);
}

}  // namespace
