#include "downloader/file_util.h"

namespace shuttle {

std::unique_ptr<platform::HostFile> open_file(const std::string& path, platform::HostFileMode mode, uint32_t* error) {
  if (path.empty()) return nullptr;
  return platform::HostFile::Open(path, mode, error);
}

bool create_fixed_size_file(const std::string& path, int64_t length, uint32_t* error) {
  return !path.empty() && platform::CreateFixedLengthFile(path, length, error);
}

}  // namespace shuttle
