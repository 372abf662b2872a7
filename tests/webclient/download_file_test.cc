// How both HTTP stacks fill a file from an answer: never through a link planted at its name or on
// the way to it, and never past the caller's cap, whose part is removed.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <nlohmann/json.hpp>

#include "base/product_env.h"
#include "common/portable/webclient/curl_transfer.h"
#include "common/portable/webclient/http_fallback.h"
#include "platform/core/win_error.h"
#include "tests/support/devserver.h"
#include "tests/support/pseudo_random_bytes.h"

namespace common {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using web_client::HttpResponse;

constexpr uint64_t kCap = uint64_t{1} << 20;
// Far past the cap, yet no more than a stack that ignored the cap would write.
constexpr int64_t kFarPastTheCap = int64_t{256} << 20;

struct DownloadStack {
  const char* name;
  std::function<HttpResponse(const std::string& url, platform::WStringView path, uint64_t max_bytes)> get;
  int32_t too_large_error;
  // A path whose folder cannot be opened: libcurl sends nothing, the second stack drops the body.
  int32_t unopened_http_code, unopened_error;
};

const DownloadStack kStacks[] = {
    {"libcurl",
     [](const std::string& url, platform::WStringView path, uint64_t max_bytes) {
       return web_client::curl::Download(url, path, max_bytes);
     },
     CURLE_FILESIZE_EXCEEDED, 0, EACCES},
    {"second stack",
     [](const std::string& url, platform::WStringView path, uint64_t max_bytes) {
       return web_client::HttpFallbackDownload(url, path, nullptr, max_bytes);
     },
     platform::kErrorFileTooLarge, 200, 0},
};

std::string ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// The names in a folder, links and parts included.
std::set<std::string> Names(const fs::path& folder) {
  std::set<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename());
  return names;
}

class DownloadFiles : public ::testing::Test {
 protected:
  DownloadFiles() {
    base::MultiInst::Instance().Init(u"Tessaro");
    fs::create_directories(outside_);
    fs::create_directories(ProgramFolder());
  }

  static fs::path MakePackages(const fs::path& dir) {
    fs::create_directories(dir);
    std::ofstream(dir / "pic.png", std::ios::binary) << testing_support::PseudoRandomBytes(3000, 11);
    return dir;
  }

  fs::path Dl() const { return root_.DriveC() / "dl"; }
  // A folder of the machine that only root writes to.
  fs::path ProgramFolder() const { return root_.DriveC() / "Program Files" / "Tessaro"; }

  testing_support::TempMachineRoot root_;
  const fs::path outside_ = root_.dir() / "outside";
  fs::path packages_ = MakePackages(root_.dir() / "packages");
  testing_support::Devserver server_{root_, json::object(), packages_};
};

TEST_F(DownloadFiles, NoStackWritesThroughALinkAtTheFileOrOnTheWayToIt) {
  ASSERT_TRUE(server_.ready());
  const std::string url = server_.ProductionUrl("/files/pic.png");
  const std::string picture = ReadBytes(packages_ / "pic.png");
  for (const DownloadStack& stack : kStacks) {
    SCOPED_TRACE(stack.name);
    fs::remove_all(Dl());
    fs::create_directories(Dl());
    std::ofstream(outside_ / "secret.txt") << "secret";
    fs::create_symlink(outside_ / "secret.txt", Dl() / "pic.png");
    fs::create_symlink(outside_, Dl() / "out");
    fs::create_symlink(ProgramFolder(), Dl() / "in");

    // A link at the file's name is replaced by the file.
    HttpResponse response = stack.get(url, u"C:\\dl\\pic.png", web_client::kNoSizeLimit);
    EXPECT_EQ(response.error_code, 0);
    EXPECT_EQ(response.http_code, 200);
    EXPECT_FALSE(fs::is_symlink(Dl() / "pic.png"));
    EXPECT_EQ(ReadBytes(Dl() / "pic.png"), picture);

    // A link on the way leads nowhere, out of the machine or into a folder of its own.
    for (const char16_t* path : {u"C:\\dl\\out\\pic.png", u"C:\\dl\\in\\pic.png"}) {
      response = stack.get(url, path, web_client::kNoSizeLimit);
      EXPECT_EQ(response.http_code, stack.unopened_http_code) << platform::Utf16ToUtf8(path);
      EXPECT_EQ(response.error_code, stack.unopened_error) << platform::Utf16ToUtf8(path);
    }
    EXPECT_EQ(ReadBytes(outside_ / "secret.txt"), "secret");
    EXPECT_EQ(Names(outside_), std::set<std::string>{"secret.txt"});
    EXPECT_TRUE(Names(ProgramFolder()).empty());
  }
}

TEST_F(DownloadFiles, EveryStackStopsAnAnswerAtItsCapAndLeavesNothingOfIt) {
  ASSERT_TRUE(server_.ready());
  const std::string url = server_.ProductionUrl("/files/big.png");
  struct Case {
    const char* name;
    json fault;
    bool too_large;
  } cases[] = {
      {"a length announced past the cap", {{"size", kFarPastTheCap}}, true},
      {"a body without a length that goes past the cap", {{"size", kFarPastTheCap}, {"chunked", true}}, true},
      {"exactly the cap", {{"size", kCap}}, false},
      {"exactly the cap without a length", {{"size", kCap}, {"chunked", true}}, false},
  };
  for (const DownloadStack& stack : kStacks) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(stack.name) + ": " + c.name);
      ASSERT_TRUE(server_.Control({{"reset", true}}));
      json fault = c.fault;
      fault["path"] = "/files/big.png";
      ASSERT_TRUE(server_.AddFault(fault));
      fs::remove_all(Dl());
      fs::create_directories(Dl());
      std::ofstream(Dl() / "big.png") << "what was there";

      const HttpResponse response = stack.get(url, u"C:\\dl\\big.png", kCap);
      EXPECT_EQ(response.http_code, 200);
      EXPECT_EQ(response.error_code, c.too_large ? stack.too_large_error : 0);
      // No part is left beside the file, which keeps what it had unless the answer came whole.
      EXPECT_EQ(Names(Dl()), std::set<std::string>{"big.png"});
      if (c.too_large) {
        EXPECT_EQ(ReadBytes(Dl() / "big.png"), "what was there");
      } else {
        EXPECT_EQ(fs::file_size(Dl() / "big.png"), kCap);
      }
    }
  }
}

}  // namespace

}  // namespace common
