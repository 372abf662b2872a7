// Downloads through the facade against the stand-in's package host: a machine root, the stand-in
// serving the root's package folder, a facade whose log lines are kept, and readers of what the
// host served and of the index a run left.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "downloader/file_digest.h"
#include "downloader/shuttle.h"
#include "tests/downloader/download_fixture.h"
#include "tests/support/devserver.h"
#include "tests/support/pseudo_random_bytes.h"
#include "tests/support/temp_machine_root.h"

namespace download_testing {

constexpr int64_t kMiB = 1024 * 1024;
constexpr auto kRunLimit = std::chrono::seconds(90);

class PackageHostTest : public ::testing::Test {
 public:
  PackageHostTest() : server_(root_, nlohmann::json::object(), Packages()) {}

  std::filesystem::path Packages() const { return root_.dir() / "packages"; }

  // A package of `size` known bytes; its content.
  std::string AddPackage(const std::string& name, size_t size, uint32_t seed = 7) {
    std::string bytes = testing_support::PseudoRandomBytes(size, seed);
    WriteFile(Packages() / name, bytes);
    return bytes;
  }

  // The hexadecimal SHA-256 of a host file.
  static std::string Sha256(const std::filesystem::path& file) {
    shuttle::Options options;
    options.stop_event.reset();
    std::string digest;
    EXPECT_EQ(shuttle::FileDigest(3, nullptr, file.string(), &options, digest), shuttle::SUCCESSED);
    return digest;
  }

  // A facade that keeps its log.
  std::unique_ptr<shuttle::Shuttle> MakeShuttle() {
    auto shuttle = std::make_unique<shuttle::Shuttle>();
    shuttle->options().log_functor = [this](const std::string& text) {
      std::lock_guard<std::mutex> hold(log_mutex_);
      log_ += text;
    };
    return shuttle;
  }

  // Starts and waits; counts the result function's calls.
  shuttle::Result Download(shuttle::Shuttle& shuttle, const std::string& url, const std::string& target) {
    std::shared_future<shuttle::Result> done = shuttle.start(
        url, target, [this](shuttle::Result) { ++result_calls_; }, nullptr, nullptr);
    return Wait(done);
  }

  static shuttle::Result Wait(const std::shared_future<shuttle::Result>& done) {
    if (done.wait_for(kRunLimit) != std::future_status::ready) {
      ADD_FAILURE() << "the download did not end";
      return shuttle::UNKNOWN_ERROR;
    }
    return done.get();
  }

  // Windows path of a file under drive C, and its host path.
  static std::string WindowsTarget(const std::string& name) { return "C:\\downloads\\" + name; }
  std::filesystem::path HostTarget(const std::string& name) const { return root_.DriveC() / "downloads" / name; }

  // What the host answered, oldest first: {"method", "path", "range", "status", "bytes", "port"}.
  std::vector<nlohmann::json> Served(const std::string& method) const {
    std::vector<nlohmann::json> found;
    for (const nlohmann::json& request : server_.PackageStats().value("requests", nlohmann::json::array())) {
      if (request.value("method", "") == method) found.push_back(request);
    }
    return found;
  }
  std::vector<std::string> RangesServed() const {
    std::vector<std::string> ranges;
    for (const nlohmann::json& request : Served("GET")) ranges.push_back(request.value("range", ""));
    return ranges;
  }

  // The record of an index file, or null when there is none or it does not read.
  static nlohmann::json ReadIndex(const std::filesystem::path& index) {
    const std::string bytes = ReadFile(index);
    constexpr char kMagic[] = "SHUTTLE:SEGMENT-DOWNLOAD(2.0)";
    if (bytes.compare(0, std::strlen(kMagic), kMagic) != 0) return nullptr;
    return nlohmann::json::parse(bytes.substr(std::strlen(kMagic)), nullptr, /*allow_exceptions=*/false);
  }

  std::string Log() {
    std::lock_guard<std::mutex> hold(log_mutex_);
    return log_;
  }

  testing_support::TempMachineRoot root_;
  testing_support::Devserver server_;
  std::atomic<int> result_calls_{0};

 private:
  std::mutex log_mutex_;
  std::string log_;
};

}  // namespace download_testing
