// A file of the machine root, parsed once per change. Each query costs one stat: the file is read
// again only when its stamp (device, inode, size, nanosecond mtime) differs from what was read,
// so a change by another process is seen at the next query. The entry is keyed by the root (a
// process may use several roots in turn) and is never used in a forked child.
#pragma once

#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/core/file_stamp.h"
#include "platform/core/fork_generation.h"

namespace platform {

// The cache without the parsed value's type; ParsedFileCache below gives it one.
class FileCache {
 public:
  // Turns the file's bytes (none when it is missing or unreadable) into the value to keep.
  using Loader = std::function<std::shared_ptr<const void>(const std::filesystem::path& file,
                                                           const std::optional<std::string>& bytes)>;

  FileCache(std::string file_name, Loader loader);
  FileCache(const FileCache&) = delete;
  FileCache& operator=(const FileCache&) = delete;

  // The value for <root>/<file name> as the file now stands.
  std::shared_ptr<const void> Get(const std::filesystem::path& root);

 private:
  // None for a missing file.
  using Identity = std::optional<FileStamp>;
  struct Entry {
    std::string root;
    Identity identity;
    uint64_t generation = 0;
    // False when the file changed within the clock tick it was read in: a change in the same
    // tick would keep its mtime, so the next query reads it again.
    bool settled = false;
    std::optional<std::string> bytes;
    std::shared_ptr<const void> value;
  };

  static bool SettledBefore(const Identity& identity, const struct timespec& read_at);

  const std::string file_name_;
  const Loader loader_;
  ForkSafeMutex mutex_;
  std::optional<Entry> entry_;
};

template <typename T>
class ParsedFileCache {
 public:
  using Loader = std::function<T(const std::filesystem::path& file, const std::optional<std::string>& bytes)>;

  ParsedFileCache(std::string file_name, Loader loader)
      : cache_(std::move(file_name), [loader = std::move(loader)](const std::filesystem::path& file,
                                                                  const std::optional<std::string>& bytes) {
          return std::shared_ptr<const void>(std::make_shared<const T>(loader(file, bytes)));
        }) {}

  std::shared_ptr<const T> Get(const std::filesystem::path& root) {
    return std::static_pointer_cast<const T>(cache_.Get(root));
  }

 private:
  FileCache cache_;
};

}  // namespace platform
