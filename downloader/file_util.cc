/*
 * Thin wrappers over the platform file layer that turn its results into a pointer or a flag,
 * handing out the system's error code only when the caller asks for it.
 */
#include "downloader/file_util.h"

namespace shuttle {

std::unique_ptr<platform::HostFile> open_file(const std::string& path, platform::HostFileMode mode, uint32_t* error) {
  // An empty path returns at once and leaves *error untouched.
  if (path.empty()) return nullptr;
  platform::Result<std::unique_ptr<platform::HostFile>> file = platform::HostFile::Open(path, mode);
  if (error) *error = file.error();
  return file.ok() ? std::move(*file) : nullptr;
}

bool create_fixed_size_file(const std::string& path, int64_t length, uint32_t* error) {
  if (path.empty()) return false;
  const platform::Result<> made = platform::CreateFixedLengthFile(path, length);
  if (error) *error = made.error();
  return made.ok();
}

}  // namespace shuttle
