// The /files route's byte ranges and HEAD answers, and that it streams a file rather than holding it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "tests/support/devserver.h"
#include "tests/support/pseudo_random_bytes.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class FileRanges : public ::testing::Test {
 protected:
  // Returns the client by pointer so one configured client, trusting the root's certificate,
  // serves every request in a test.
  std::unique_ptr<httplib::SSLClient> Client(int port) const {
    auto client = std::make_unique<httplib::SSLClient>("127.0.0.1", port);
    client->set_ca_cert_path((root_.dir() / "certificates" / "tessaro-devserver.pem").c_str());
    client->enable_server_certificate_verification(true);
    client->set_read_timeout(std::chrono::seconds(60));
    return client;
  }
  // This folder is handed to the Devserver as its third argument, and the /files route serves from
  // it.
  fs::path Packages() const { return root_.dir() / "packages"; }

  testing_support::TempMachineRoot root_;
};

// The peak resident memory of a process, in MiB; -1 when it cannot be read.
long PeakResidentMiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6)) / 1024;
  }
  return -1;
}

TEST_F(FileRanges, RangesAreAnsweredFromTheFile) {
  fs::create_directories(Packages());
  const std::string content = testing_support::PseudoRandomBytes(1000, 7);
  std::ofstream(Packages() / "a.bin", std::ios::binary) << content;
  testing_support::Devserver server(root_, json::object(), Packages());
  ASSERT_TRUE(server.ready());
  auto client = Client(server.production_port());
  struct Case {
    const char* range;
    int status;
    std::string content_range;
    std::string body;
  } cases[] = {
      {"", 200, "", content},
      {"bytes=0-9", 206, "bytes 0-9/1000", content.substr(0, 10)},
      {"bytes=990-", 206, "bytes 990-999/1000", content.substr(990)},
      {"bytes=-10", 206, "bytes 990-999/1000", content.substr(990)},
      {"bytes=-2000", 206, "bytes 0-999/1000", content},
      {"bytes=0-", 206, "bytes 0-999/1000", content},
      // Past the end: bounded by the file, and said so.
      {"bytes=995-2000", 206, "bytes 995-999/1000", content.substr(995)},
      {"bytes=1000-", 416, "bytes */1000", ""},
      {"bytes=2000-3000", 416, "bytes */1000", ""},
      {"bytes=-0", 416, "bytes */1000", ""},
      // Not ranges at all.
      {"bytes=5-2", 416, "", ""},
      {"bytes=abc", 416, "", ""},
      {"items=0-1", 416, "", ""},
  };
  // Traced: "bytes=-10" is a suffix covering the last 10 bytes, 990-999. "bytes=-2000" asks for
  // more than the file holds and gets all of it. "bytes=995-2000" is clamped to 999. "bytes=1000-"
  // starts at the size and cannot be met.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.range);
    httplib::Headers headers;
    // An empty range string sends no Range header at all, which gives the plain 200 answer.
    if (*c.range) headers.emplace("Range", c.range);
    httplib::Result result = client->Get("/files/a.bin", headers);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, c.status);
    EXPECT_EQ(result->get_header_value("Content-Range"), c.content_range);
    // Comparing with == keeps a failure from printing up to 1000 binary bytes; only the body's
    // size is shown.
    EXPECT_TRUE(result->body == c.body) << result->body.size() << " bytes";
  }

  // Two ranges in one header come back as one multipart/byteranges body. Each part carries its own
  // Content-Range line, then a blank line, then its bytes.
  httplib::Result both = client->Get("/files/a.bin", {{"Range", "bytes=0-1,5-6"}});
  ASSERT_TRUE(both);
  EXPECT_EQ(both->status, 206);
  EXPECT_EQ(both->get_header_value("Content-Type").rfind("multipart/byteranges", 0), 0u);
  EXPECT_NE(both->body.find("Content-Range: bytes 0-1/1000\r\n\r\n" + content.substr(0, 2)), std::string::npos);
  EXPECT_NE(both->body.find("Content-Range: bytes 5-6/1000\r\n\r\n" + content.substr(5, 2)), std::string::npos);

  httplib::Result head = client->Head("/files/a.bin");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->get_header_value("Content-Length"), "1000");
  EXPECT_TRUE(head->body.empty());
  EXPECT_EQ(client->Head("/files/none")->status, 404);

  // This empty file is created after the server started, so a 200 here shows files are looked up
  // per request. An empty file is answered 200 with no body.
  std::ofstream(Packages() / "empty.bin", std::ios::binary);
  httplib::Result empty = client->Get("/files/empty.bin");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->status, 200);
  EXPECT_TRUE(empty->body.empty());
}

// A file far larger than the stand-in may hold is served by ranges from disk: the HEAD costs no
// read, and only the asked bytes are read.
TEST_F(FileRanges, ALargeFileIsStreamedNotHeld) {
  // The 384 MiB file is three times the 128 MiB bound, so a server that loaded it whole would
  // exceed the bound.
  constexpr uint64_t kSize = 384ull << 20;
  constexpr long kMemoryBoundMiB = 128;
  fs::create_directories(Packages());
  const std::string head_bytes = testing_support::PseudoRandomBytes(2 << 20, 11);
  const std::string tail_bytes = testing_support::PseudoRandomBytes(4096, 12);
  {
    std::ofstream out(Packages() / "large.7z", std::ios::binary);
    out << head_bytes;
    out.seekp(static_cast<std::streamoff>(kSize - tail_bytes.size()));
    out << tail_bytes;  // the rest is a hole: a sparse file, no disk used
  }
  ASSERT_EQ(fs::file_size(Packages() / "large.7z"), kSize);
  testing_support::Devserver server(root_, json::object(), Packages());
  ASSERT_TRUE(server.ready());
  auto client = Client(server.production_port());

  httplib::Result head = client->Head("/files/large.7z");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->get_header_value("Content-Length"), std::to_string(kSize));

  struct Case {
    uint64_t first;
    uint64_t last;
    std::string want;
  } cases[] = {
      // Over several of the blocks it is read in, from an odd place.
      {12345, 12345 + (1 << 20) + 2, head_bytes.substr(12345, (1 << 20) + 3)},
      {kSize - tail_bytes.size(), kSize - 1, tail_bytes},
      {kSize / 2, kSize / 2 + 99, std::string(100, '\0')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first);
    const std::string range = "bytes=" + std::to_string(c.first) + "-" + std::to_string(c.last);
    httplib::Result result = client->Get("/files/large.7z", {{"Range", range}});
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 206);
    EXPECT_EQ(result->get_header_value("Content-Range"),
              "bytes " + std::to_string(c.first) + "-" + std::to_string(c.last) + "/" + std::to_string(kSize));
    EXPECT_TRUE(result->body == c.want) << result->body.size() << " bytes";
  }
  // VmHWM keeps the highest value ever reached, so reading it after all requests catches any
  // moment the server held the whole file. The check that it is above 0 rejects the -1 of an
  // unreadable /proc entry.
  const long peak = PeakResidentMiB(server.pid());
  ASSERT_GT(peak, 0);
  EXPECT_LT(peak, kMemoryBoundMiB) << "the stand-in read the file whole";
}

}  // namespace
