/*
 * Reads small host fact files one line at a time. ReadFirstLine gets the raw bytes up to the first
 * newline, ReadHostText trims that line, and ReadHostNumber parses it whole as a number.
 * HostFactValue picks one "key=value" line out of text already read. ReadLinkTarget and
 * HostLinkTarget turn a sysfs link into the path it leads to, using a single readlink.
 */
#include "platform/core/host_facts.h"

#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cerrno>
#include <cstdlib>

#include "platform/core/small_file.h"
#include "platform/core/unique_fd.h"

namespace platform {

namespace {

// The file's bytes up to the end of its first line: the kernel hands over a sysfs value whole in
// one read, so the usual single line costs no second read to find the end.
std::string ReadFirstLine(const std::filesystem::path& path) {
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return {};
  std::string bytes;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    // A read cut short by a signal is retried; end of file or any other error ends the loop with
    // what was read so far.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
    if (bytes.find('\n') != std::string::npos || bytes.size() > kSmallFileLimit) break;
  }
  return bytes;
}

}  // namespace

std::optional<std::string> HostFactValue(const std::string& text, const std::string& key) {
  const std::string prefix = key + "=";
  for (size_t line = 0; line < text.size();) {
    size_t end = text.find('\n', line);
    if (end == std::string::npos) end = text.size();
    // A line counts only when the key and "=" start it: for key "IFINDEX" and text
    // "DEVTYPE=vlan\nIFINDEX=3\n" the second line gives "3", while a line "XIFINDEX=3" never
    // matches.
    if (text.compare(line, prefix.size(), prefix) == 0) {
      return text.substr(line + prefix.size(), end - line - prefix.size());
    }
    line = end + 1;
  }
  return std::nullopt;
}

std::string ReadHostText(const std::filesystem::path& path) {
  const std::string bytes = ReadFirstLine(path);
  const std::string line = bytes.substr(0, bytes.find('\n'));
  const char* blanks = " \t\r\n";
  size_t first = line.find_first_not_of(blanks);
  if (first == std::string::npos) return {};
  return line.substr(first, line.find_last_not_of(blanks) - first + 1);
}

std::optional<long long> ReadHostNumber(const std::filesystem::path& path) {
  std::string text = ReadHostText(path);
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  bool hex = text.starts_with("0x") || text.starts_with("0X");
  // Only a "0x" or "0X" prefix selects base 16, otherwise base 10, so "010" reads as 10; any text
  // left after the number makes the result none.
  long long value = std::strtoll(text.c_str(), &end, hex ? 16 : 10);
  if (end != text.c_str() + text.size()) return std::nullopt;
  return value;
}

std::optional<std::filesystem::path> ReadLinkTarget(const std::filesystem::path& link) {
  char buffer[PATH_MAX];
  const ssize_t n = ::readlink(link.c_str(), buffer, sizeof buffer);
  if (n < 0) return std::nullopt;
  // A target that fills the whole buffer may have been cut off, so it is refused rather than
  // returned short.
  if (static_cast<size_t>(n) == sizeof buffer) {
    errno = ENAMETOOLONG;
    return std::nullopt;
  }
  return std::filesystem::path(std::string(buffer, static_cast<size_t>(n)));
}

std::optional<std::filesystem::path> HostLinkTarget(const std::filesystem::path& path) {
  const std::optional<std::filesystem::path> target = ReadLinkTarget(path);
  if (!target && errno == EINVAL) return path.lexically_normal();  // not a link
  if (!target) return std::nullopt;
  // A relative target is taken against the link's folder: /sys/class/net/eth0 with target
  // ../../devices/x/net/eth0 gives /sys/devices/x/net/eth0, while an absolute target replaces the
  // folder whole.
  return (path.parent_path() / *target).lexically_normal();
}

}  // namespace platform
