// The temporary file that a download's slices write into, each at its own offsets. Every operation
// takes the file's recursive lock; a digest of the file takes it too (lock()), so no write lands
// while the file is being hashed.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/files/host_file.h"

namespace shuttle {

class TargetFile {
 public:
  explicit TargetFile(std::string path) : path_(std::move(path)) {}
  virtual ~TargetFile() = default;
  TargetFile(const TargetFile&) = delete;
  TargetFile& operator=(const TargetFile&) = delete;

  // Opens the existing file for reading and writing; false when it is open already or the open
  // fails (*error: the system's reason).
  bool open(uint32_t* error = nullptr);
  void close();
  bool is_open();
  // Closes the file, then moves it onto `new_path`, replacing what is there. The object keeps its
  // old path.
  bool rename(const std::string& new_path, uint32_t* error = nullptr);
  // Writes `count` bytes at `offset`; the bytes written (0 when the file is not open).
  int64_t write(int64_t offset, const char* bytes, int64_t count);
  // The open file's length, or -1.
  int64_t length();

  const std::string& path() const { return path_; }
  std::recursive_mutex& lock() { return mutex_; }
  // The open file, for a digest taken under lock(); null when closed.
  platform::HostFile* file() { return file_.get(); }

 private:
  const std::string path_;
  std::unique_ptr<platform::HostFile> file_;
  std::recursive_mutex mutex_;
};

}  // namespace shuttle
