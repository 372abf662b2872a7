// Where a stand-in writes its lines: standard output, or a file that several processes may append
// to. Each line is written whole, from any thread.
#pragma once

#include <filesystem>
#include <mutex>
#include <string_view>

namespace ipc_stand_in {

class LineSink {
 public:
  // Standard output.
  LineSink() = default;
  explicit LineSink(std::filesystem::path file) : file_(std::move(file)) {}

  // False when the file can't be written.
  bool Write(std::string_view line);

 private:
  std::mutex mutex_;
  std::filesystem::path file_;  // empty: standard output
};

}  // namespace ipc_stand_in
