#include "platform/core/small_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/core/unique_fd.h"

namespace platform {

namespace {

std::optional<std::string> ReadOpened(const UniqueFd& file) {
  if (!file.valid()) return std::nullopt;
  const int fd = file.get();
  std::string bytes;
  char buffer[16384];
  bool sized = false;
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || bytes.size() + static_cast<size_t>(n) > kSmallFileLimit) return std::nullopt;
    if (n == 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
    if (static_cast<size_t>(n) < sizeof buffer || sized) continue;
    // A file larger than the buffer: where it tells its size, the rest comes in one read, which
    // comes back short at the end (a regular file's short read is its end).
    sized = true;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<size_t>(st.st_size) < bytes.size() ||
        static_cast<size_t>(st.st_size) > kSmallFileLimit) {
      continue;
    }
    std::string rest(static_cast<size_t>(st.st_size) - bytes.size() + 1, '\0');
    ssize_t got;
    do {
      got = ::read(fd, rest.data(), rest.size());
    } while (got < 0 && errno == EINTR);
    if (got < 0) return std::nullopt;
    bytes.append(rest.data(), static_cast<size_t>(got));
    if (static_cast<size_t>(got) < rest.size()) break;
    if (bytes.size() > kSmallFileLimit) return std::nullopt;
  }
  return bytes;
}

}  // namespace

std::optional<std::string> ReadSmallFile(const std::filesystem::path& path) {
  return ReadOpened(UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)));
}

std::optional<std::string> ReadSmallFile(int folder, const char* name) {
  return ReadOpened(UniqueFd(::openat(folder, name, O_RDONLY | O_CLOEXEC)));
}

}  // namespace platform
