// Writing 7z archives: the diagnosis archive, the packages of the stand-in services, and fixtures of
// tests. The host's archive library is bound at the first archive written, as for extraction.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/archive/archive_library.h"
#include "platform/files/no_link_folder.h"

struct archive;
struct archive_entry;

namespace platform {

// Deflate packs tens of megabytes of test payload in seconds; LZMA2 is what packages are usually made
// with; stored entries cost nothing to pack (a fuzzer packs thousands of small archives).
enum class SevenZipMethod { kDeflate, kLzma2, kStore };

class SevenZipWriter {
 public:
  // A new archive at the host path (replaced when present; a link there is replaced, never written
  // through).
  static Result<std::unique_ptr<SevenZipWriter>> Create(const std::filesystem::path& file,
                                                        SevenZipMethod method = SevenZipMethod::kDeflate);
  // A new archive `name` in the folder; 80 when anything is at its place.
  static Result<std::unique_ptr<SevenZipWriter>> Create(const NoLinkFolder& folder, std::string_view name,
                                                        SevenZipMethod method = SevenZipMethod::kDeflate);
  ~SevenZipWriter();
  SevenZipWriter(const SevenZipWriter&) = delete;
  SevenZipWriter& operator=(const SevenZipWriter&) = delete;

  // Entries under the names given, as they stand (tests name hostile ones on purpose), UTF-8
  // whatever the process's locale. A name that is not UTF-8 has no 7z form: it is refused (123)
  // before anything of it is written, and the archive goes on whole. A warning of the library is
  // no failure.
  Result<> AddDirectory(std::string_view name);
  Result<> AddBytes(std::string_view name, std::string_view bytes, int mode = 0644);
  // The file's content, read in blocks, with its mode.
  Result<> AddFile(std::string_view name, const std::filesystem::path& source);
  // The plain file `file_name` of the folder (never a link), read in blocks.
  Result<> AddFile(std::string_view name, const NoLinkFolder& folder, std::string_view file_name);
  Result<> AddSymlink(std::string_view name, std::string_view target);
  // Writes the archive out; the writer takes nothing afterwards. An entry whose bytes were not all
  // written (its source failed while it was read) fails the archive. Each call gives the same answer.
  Result<> Close();

 private:
  SevenZipWriter(archive* writer, UniqueFd file) : writer_(writer), file_(std::move(file)) {}
  static Result<std::unique_ptr<SevenZipWriter>> Start(UniqueFd file, const std::string& what, SevenZipMethod method);
  // Starts an entry: its name checked, its header written.
  Result<> Begin(std::string_view name, mode_t type, int perm, int64_t size, std::string_view target = {});
  Result<> Failed(const std::string& what) const;
  // An entry begun whose bytes were not all written.
  Result<> Abandoned(Result<> failure);
  // Adds the content of an open file under `name`, read in blocks.
  Result<> AddContent(std::string_view name, int fd, const std::string& what);

  archive* writer_;
  UniqueFd file_;  // the archive file, written through the library
  bool incomplete_ = false;
  std::optional<Result<>> closed_;  // Close's answer
};

// For tests: changes each entry just before its header is written. The library warns only of what the
// writer's checks keep out (a name with no UTF-16 form), so a test hands it such an entry here.
void SetArchiveEntryHookForTesting(std::function<void(archive_entry*)> hook);

// Packs every file and folder below `folder`, named relative to it with "/" between steps, in name
// order, into a Deflate-compressed 7z archive at `file`. A link or special file in the tree fails the packing.
Result<> PackFolder7z(const std::filesystem::path& folder, const std::filesystem::path& file);

}  // namespace platform
