// Files at host paths, for code that maps its Windows path once at its own boundary and works on the
// host file below it: reads and writes at given offsets, a file made at a fixed length, a move that
// replaces its target. As elsewhere in the layer, a file without its owner's write bit stands for a
// file with the read-only attribute. A symbolic link where a file is to be written or made is
// refused (5), never written through, and so is a folder that leads out of the machine through a
// link (machine_folder.h): these files often lie in folders other accounts can write to.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <utility>

#include "platform/core/result.h"
#include "platform/core/unique_fd.h"

namespace platform {

enum class HostFileMode {
  kRead,             // an existing file, for reading
  kReadWrite,        // an existing file, for reading and writing
  kCreateReadWrite,  // made when missing, emptied when present
};

class HostFile {
 public:
  // Fails with the Windows error when the file cannot be opened.
  [[nodiscard]] static Result<std::unique_ptr<HostFile>> Open(const std::filesystem::path& path, HostFileMode mode);
  HostFile(const HostFile&) = delete;
  HostFile& operator=(const HostFile&) = delete;

  // Writes `count` bytes at `offset` and returns how many went in: fewer only when the system
  // refused the rest. The bytes are visible to every reader of the file at once.
  int64_t WriteAt(int64_t offset, const void* bytes, int64_t count);
  // The same for a caller that needs all of them: fails with the system's reason when fewer went in.
  Result<> WriteAllAt(int64_t offset, const void* bytes, int64_t count);
  // Reads up to `count` bytes at `offset`: 0 at the end of the file, -1 when the read fails.
  int64_t ReadAt(int64_t offset, void* bytes, int64_t count);
  // The file's length, or -1.
  int64_t Length();

 private:
  friend class NoLinkFolder;  // hands out files it opened without following links
  explicit HostFile(UniqueFd fd) : fd_(std::move(fd)) {}
  // The bytes written, and the errno that stopped the rest (0 when none did).
  struct Written {
    int64_t bytes = 0;
    int err = 0;
  };
  Written WriteSome(int64_t offset, const void* bytes, int64_t count);
  UniqueFd fd_;
};

// CreateFile(OPEN_ALWAYS) and SetEndOfFile, with the missing parent folders made first: afterwards
// the file is `length` bytes long and keeps the bytes it had below that length; the space is
// reserved where the file system can. Fails with the Windows error when a folder or the file could
// not be made (3 when a file stands where a folder belongs), or when the disk has no room for the
// length (112): the file then keeps the length it had, up to `length`, and the blocks reserved
// before the disk filled are given back.
Result<> CreateFixedLengthFile(const std::filesystem::path& path, int64_t length);

// MoveFileEx with REPLACE_EXISTING, COPY_ALLOWED and WRITE_THROUGH: `from` takes the place of `to`,
// copied when they lie on different file systems, and the move is on the disk when this returns.
// A folder or a read-only file at `to` refuses to be replaced (5).
Result<> MoveFileReplacing(const std::filesystem::path& from, const std::filesystem::path& to);

// MoveFileEx with REPLACE_EXISTING alone, within one file system: every process sees the old file
// or `from`, never part of either, also when the mover is killed. Nothing is synced: for files
// rewritten too often to sync each time, whose loss at a power cut costs only time (a download's
// index). A link at `to` is replaced, never followed; a folder or a read-only file there refuses (5).
Result<> RenameReplacing(const std::filesystem::path& from, const std::filesystem::path& to);

// A file that exists and may be read and written (not read-only), whoever asks.
bool CanReadAndWrite(const std::filesystem::path& path);

// DeleteFile at a host path: 0, or the Windows error (2 when there is no file, 5 for a folder).
uint32_t DeleteHostFile(const std::filesystem::path& path);

}  // namespace platform
