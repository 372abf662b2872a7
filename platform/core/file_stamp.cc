/*
 * Fills a FileStamp from statx, packing the device's major number into the high 32 bits and its
 * minor number into the low 32, so a single 64-bit value names the device.
 */
#include "platform/core/file_stamp.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "platform/core/host_path.h"

namespace platform {

std::optional<FileStamp> HostFileStamp(const std::filesystem::path& file, bool follow_links) {
  struct statx st {};
  if (::statx(AT_FDCWD, file.c_str(), follow_links ? 0 : AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &st) != 0) {
    return std::nullopt;
  }
  FileStamp stamp;
  stamp.regular = S_ISREG(st.stx_mode);
  stamp.device = (static_cast<uint64_t>(st.stx_dev_major) << 32) | st.stx_dev_minor;
  stamp.inode = st.stx_ino;
  stamp.size = st.stx_size;
  stamp.modified_sec = st.stx_mtime.tv_sec;
  stamp.modified_nsec = st.stx_mtime.tv_nsec;
  stamp.changed_sec = st.stx_ctime.tv_sec;
  stamp.changed_nsec = st.stx_ctime.tv_nsec;
  return stamp;
}

std::optional<FileStamp> GetFileStamp(WStringView path) {
  const std::optional<std::filesystem::path> host = ToHostPath(path);
  if (!host) return std::nullopt;
  // Looks at the path without following a link, so a link at the path gives none, as does anything
  // else that is not a regular file.
  std::optional<FileStamp> stamp = HostFileStamp(*host, /*follow_links=*/false);
  if (!stamp || !stamp->regular) return std::nullopt;
  return stamp;
}

}  // namespace platform
