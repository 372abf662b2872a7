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

#include "downloader/options.h"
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

}  // namespace download_testing
