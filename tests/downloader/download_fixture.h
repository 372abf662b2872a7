// What the downloader's tests share: a machine root for their files, an option block whose log
// lines are kept, and whole-file reads and writes.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <curl/curl.h>

#include "downloader/options.h"
#include "downloader/slice_manager.h"
#include "tests/support/pseudo_random_bytes.h"
#include "tests/support/temp_machine_root.h"

namespace download_testing {

inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

inline void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

class DownloadTest : public ::testing::Test {
 protected:
  DownloadTest() {
    options_.stop_event.reset();  // as while a run goes on
    options_.url = "http://127.0.0.1:9/pkg/component.7z";
    options_.target_file_path = Path("downloads/component.7z");
    options_.log_functor = [this](const std::string& text) {
      std::lock_guard<std::mutex> hold(log_mutex_);
      log_ += text;
    };
  }

  std::string Path(const std::string& name) const { return (root_.dir() / name).string(); }
  std::string TempPath() const { return options_.target_file_path + ".shuttle"; }
  std::string IndexPath() const { return options_.target_file_path + ".segindex"; }
  std::string Log() {
    std::lock_guard<std::mutex> hold(log_mutex_);
    return log_;
  }

  testing_support::TempMachineRoot root_;
  shuttle::Options options_;

 private:
  std::mutex log_mutex_;
  std::string log_;
};

// A download of 3000 bytes of known content, planned in three slices of 1000 bytes, with a multi
// handle that is never driven: slices are started (cache and transfer made), then fed by hand.
class PlannedDownloadTest : public DownloadTest {
 protected:
  PlannedDownloadTest() : multi_(curl_multi_init()), source_(testing_support::PseudoRandomBytes(3000, 11)) {
    options_.slice_policy = 1;
    options_.slice_policy_value = 1000;
  }
  ~PlannedDownloadTest() override {
    manager_.reset();
    curl_multi_cleanup(multi_);
  }

  // A fresh plan over a fresh temporary file; `size` -1 is a download without a size.
  shuttle::SliceManager& Plan(int64_t size = 3000) {
    if (manager_) {
      for (const auto& slice : manager_->slices()) slice->stop(multi_);
    }
    std::filesystem::remove(TempPath());
    manager_ = std::make_shared<shuttle::SliceManager>(options_, "");
    EXPECT_EQ(manager_->make_slices(size, "", true), shuttle::SUCCESSED);
    return *manager_;
  }
  shuttle::Slice& SliceAt(size_t i) { return *manager_->slices().at(i); }
  // Gives the slice the source's next `count` bytes of its range.
  bool Feed(shuttle::Slice& slice, int64_t count) {
    return slice.Receive(source_.data() + slice.begin() + slice.bytes_held(), count);
  }

  CURLM* multi_;
  std::string source_;
  std::shared_ptr<shuttle::SliceManager> manager_;
};

}  // namespace download_testing
