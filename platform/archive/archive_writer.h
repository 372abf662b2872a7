// Writing 7z archives: the packages of the stand-in services, and fixtures of tests.
#pragma once

#include <filesystem>
#include <memory>
#include <string_view>

#include "platform/archive/archive_library.h"

struct archive;
struct archive_entry;

namespace platform {

// Deflate packs tens of megabytes of test payload in seconds; LZMA2 is what packages are usually made
// with.
enum class SevenZipMethod { kDeflate, kLzma2 };

class SevenZipWriter {
 public:
  // A new archive at the host path (replaced when present).
  static Result<std::unique_ptr<SevenZipWriter>> Create(const std::filesystem::path& file,
                                                        SevenZipMethod method = SevenZipMethod::kDeflate);
  ~SevenZipWriter();
  SevenZipWriter(const SevenZipWriter&) = delete;
  SevenZipWriter& operator=(const SevenZipWriter&) = delete;

  // Entries under the names given, as they stand (tests name hostile ones on purpose), UTF-8
  // whatever the process's locale.
  Result<> AddDirectory(std::string_view name);
  Result<> AddBytes(std::string_view name, std::string_view bytes, int mode = 0644);
  // The file's content, read in blocks, with its mode.
  Result<> AddFile(std::string_view name, const std::filesystem::path& source);
  Result<> AddSymlink(std::string_view name, std::string_view target);
  // Writes the archive out; the writer takes nothing afterwards.
  Result<> Close();

 private:
  explicit SevenZipWriter(archive* writer) : writer_(writer) {}
  bool WriteHeader(archive_entry* entry);
  Result<> Failed(const std::string& what) const;

  archive* writer_;
  bool closed_ = false;
};

// Packs every file and folder below `folder`, named relative to it with "/" between steps, in name
// order, into a Deflate-compressed 7z archive at `file`. A link or special file in the tree fails the packing.
Result<> PackFolder7z(const std::filesystem::path& folder, const std::filesystem::path& file);

}  // namespace platform
