/*
 * Builds, checks and reads the /dev/shm files behind named objects: memory pages first, then a
 * text footer shorter than a page. MakeUnnamedObjectFile writes the footer past the rounded memory
 * size, reserves the pages and maps them while the file has no name; NameObjectFile then links it
 * in. ObjectSizeOf and ReadFooter rely on the footer being under a page, so rounding the file size
 * down to whole pages finds where the memory ends.
 */
#include "platform/objects/object_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <sstream>

#include "platform/core/problem_report.h"
#include "platform/core/win_error.h"

namespace platform {
namespace {

constexpr char kShmDir[] = "/dev/shm";
constexpr char kMagic[] = "tessaro object 1";

size_t PageSize() { return static_cast<size_t>(::sysconf(_SC_PAGESIZE)); }

std::string FooterText(const ObjectFooter& footer) {
  // One field per line, in the order ReadFooter reads them; the name goes last so it may hold any
  // character.
  std::string text = std::string(kMagic) + "\n" + ObjectKindName(footer.kind) + "\n" + (footer.lingers ? "1" : "0") + "\n" +
                     std::to_string(footer.session) + "\n" + footer.root + "\n";
  // Under a page, whatever the name's length.
  const size_t room = PageSize() - 1 - text.size();
  return text + footer.name.substr(0, std::min(footer.name.size(), room));
}

}  // namespace

std::string ShmPath(const std::string& file_name) { return std::string(kShmDir) + "/" + file_name; }

size_t PageRound(uint64_t size) {
  const uint64_t page = PageSize();
  // Rounds up to whole pages: with 4096-byte pages, 12 gives 4096, 4097 gives 8192, and 0 stays 0.
  return static_cast<size_t>((size + page - 1) / page * page);
}

size_t ObjectSizeOf(const struct stat& st) {
  // Flooring to whole pages drops the footer: 8192 memory bytes plus a 90-byte footer make 8282,
  // which gives back 8192.
  return static_cast<size_t>(st.st_size) / PageSize() * PageSize();
}

bool IsObjectFileOf(const ObjectRoot& root, const std::string& path, const struct stat& st) {
  // Needs a regular file of the root's account, with no group or other permission bits, that is
  // longer than one page, so it holds at least one memory page and a footer.
  if (S_ISREG(st.st_mode) && st.st_uid == root.account && (st.st_mode & 077) == 0 &&
      static_cast<size_t>(st.st_size) > PageSize()) {
    return true;
  }
  std::ostringstream text;
  text << "named objects: " << path << " (owner " << st.st_uid << ", mode " << std::oct << (st.st_mode & 07777)
       << std::dec << ", " << st.st_size << " bytes) is not an object of the machine's user; not used";
  ReportProblem(text.str());
  return false;
}

bool ReadFooter(int fd, const struct stat& st, ObjectFooter* footer) {
  const size_t at = ObjectSizeOf(st);
  const size_t length = static_cast<size_t>(st.st_size) - at;
  std::string text(length, '\0');
  if (length == 0 || ::pread(fd, text.data(), length, static_cast<off_t>(at)) != static_cast<ssize_t>(length)) {
    return false;
  }
  std::istringstream lines(text);
  std::string magic, kind, lingers, session;
  if (!std::getline(lines, magic) || magic != kMagic || !std::getline(lines, kind) || !std::getline(lines, lingers) ||
      !std::getline(lines, session) || !std::getline(lines, footer->root)) {
    return false;
  }
  bool known = false;
  for (ObjectKind each : {ObjectKind::kMutex, ObjectKind::kSemaphore, ObjectKind::kFileMapping}) {
    if (kind == ObjectKindName(each)) {
      footer->kind = each;
      known = true;
    }
  }
  if (!known) return false;
  footer->lingers = lingers == "1";
  footer->session = std::atoi(session.c_str());
  // Reads to the end of the text, newlines included, so a name with line breaks comes back whole.
  std::getline(lines, footer->name, '\0');
  return true;
}

Result<UnnamedObjectFile> MakeUnnamedObjectFile(const ObjectRoot& root, size_t size, const ObjectFooter& footer) {
  UnnamedObjectFile file;
  const auto failure = [&](const char* step) {
    return Result<>::Failure(WinErrorFromErrno(errno), std::string(step) + " the file of " + footer.name);
  };
  // O_TMPFILE makes a file in /dev/shm with no name, which no other process can open until it is
  // linked.
  file.fd = UniqueFd(::open(kShmDir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  if (!file.fd.valid()) return failure("make");
  const int fd = file.fd.get();
  const size_t rounded = PageRound(size);
  const std::string text = FooterText(footer);
  // Writing the footer past the memory's pages sizes the file in the same call.
  if (::pwrite(fd, text.data(), text.size(), static_cast<off_t>(rounded)) != static_cast<ssize_t>(text.size())) {
    return failure("size");
  }
  // The memory's pages are taken now: on a full /dev/shm the object is not made (112), where a
  // first touch of a page that cannot be had would kill the process with SIGBUS.
  if ((errno = ::posix_fallocate(fd, 0, static_cast<off_t>(rounded))) != 0) return failure("fill");
  file.memory = UniqueMapping::MapShared(fd, rounded);
  if (!file.memory.valid()) return failure("map");
  return file;
}

bool NameObjectFile(int fd, const std::string& path) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  // Linking the /proc/self/fd entry with AT_SYMLINK_FOLLOW gives the unnamed file its name. linkat
  // never replaces an existing name, so a creator that loses the race gets EEXIST.
  return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

}  // namespace platform
