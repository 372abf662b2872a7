#include "platform/window/window_entries.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/core/fork_generation.h"
#include "platform/core/json_parse.h"
#include "platform/core/machine_account.h"
#include "platform/core/no_destructor.h"
#include "platform/core/problem_report.h"
#include "platform/core/thread_info.h"
#include "platform/core/unique_fd.h"
#include "platform/core/win_error.h"
#include "platform/process/process_exists.h"

namespace platform {
namespace fs = std::filesystem;
namespace {

constexpr size_t kMaxEntryBytes = 4096;
constexpr char kFolderName[] = "windows";
constexpr char kLockName[] = "lock";

std::atomic<int64_t> g_lock_wait_ms{kWindowLockWait.count()};
constexpr std::chrono::milliseconds kLockPoll{10};

Result<> ErrnoFailure(const std::string& what, int err = errno) {
  return Result<>::Failure(WinErrorFromErrno(err), what + ": " + std::strerror(err));
}

uint32_t RandomHandle() {
  for (;;) {
    uint32_t value = 0;
    if (::getrandom(&value, sizeof value, 0) != sizeof value) value = static_cast<uint32_t>(std::rand());
    value &= 0x7FFFFFFFu;
    if (value != 0) return value;
  }
}

std::optional<uint32_t> HandleOfName(const std::string& name) {
  if (name.empty() || name.size() > 10 || name[0] == '0') return std::nullopt;
  uint64_t value = 0;
  for (char c : name) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  if (value == 0 || value > 0x7FFFFFFFu) return std::nullopt;
  return static_cast<uint32_t>(value);
}

// A socket's name says whose it is, "socket.<pid>.<start>.<random>", so that the socket of an ended
// process can be told and removed, and an entry can name only a socket of its own process.
struct ProcessMark {
  uint32_t pid = 0;
  uint64_t start = 0;
  bool operator==(const ProcessMark&) const = default;
};

constexpr std::string_view kSocketPrefix = "socket.";

std::string SocketName(const ProcessMark& process) {
  char text[64];
  std::snprintf(text, sizeof text, "socket.%u.%llu.%08x", process.pid, static_cast<unsigned long long>(process.start),
                RandomHandle());
  return text;
}

std::optional<ProcessMark> ProcessOfSocket(std::string_view name) {
  if (name.substr(0, kSocketPrefix.size()) != kSocketPrefix) return std::nullopt;
  const char* at = name.data() + kSocketPrefix.size();
  const char* end = name.data() + name.size();
  ProcessMark process;
  auto pid = std::from_chars(at, end, process.pid);
  if (pid.ec != std::errc() || pid.ptr == end || *pid.ptr != '.') return std::nullopt;
  auto start = std::from_chars(pid.ptr + 1, end, process.start);
  if (start.ec != std::errc() || start.ptr == end || *start.ptr != '.') return std::nullopt;
  const std::string_view random(start.ptr + 1, static_cast<size_t>(end - start.ptr - 1));
  if (random.size() != 8 || random.find_first_not_of("0123456789abcdef") != std::string_view::npos) return std::nullopt;
  return process;
}

bool Alive(const ProcessMark& process) { return ProcessStartTime(process.pid) == process.start; }

std::optional<ProcessMark> ThisProcess() {
  const uint32_t pid = CurrentProcessId();
  const std::optional<uint64_t> start = ProcessStartTime(pid);
  if (!start) return std::nullopt;
  return ProcessMark{pid, *start};
}

// Whether this process may make or change anything in the windows folder `path` (the current machine
// root's, which every caller works in): with root's rights, only in root's own machine, since another
// account's windows are that account's to make.
Result<> MayChange(const fs::path& path) {
  Result<> own = CheckRootsOwnMachine();
  if (own.ok()) return own;
  const std::string why = "nothing is made or changed in " + path.string() + ": " + own.context();
  ReportProblem("windows: " + why);
  return Result<>::Failure(kErrorAccessDenied, why);
}

// <root>/windows, opened once: everything a call reads, makes or removes is reached from here, so a
// link put at the folder's place, before or during the call, leads nowhere.
class Folder {
 public:
  // With `make`, a missing folder is made, this account's alone (mode 0700). Fails with 3 when it is
  // missing, 5 when a link or anything but a folder is at its place, or, with `make`, when it is
  // another account's or this process may not change it (MayChange).
  static Result<Folder> Open(const fs::path& root, bool make) {
    const fs::path path = root / kFolderName;
    if (make) RETURN_IF_FAILED(MayChange(path));
    // The root itself is the machine's to choose: a link there is followed.
    UniqueFd root_fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root_fd.valid()) return ErrnoFailure("open " + root.string());
    if (make && ::mkdirat(root_fd.get(), kFolderName, 0700) != 0 && errno != EEXIST) {
      return ErrnoFailure("mkdir " + path.string());
    }
    UniqueFd fd(::openat(root_fd.get(), kFolderName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) {
      if (errno == ENOENT) return Result<>::Failure(kErrorPathNotFound, path.string() + " does not exist");
      if (errno == ELOOP || errno == ENOTDIR) {
        return Result<>::Failure(kErrorAccessDenied, path.string() + " is a link or not a folder; not followed");
      }
      return ErrnoFailure("open " + path.string());
    }
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) return ErrnoFailure("stat " + path.string());
    if (make && st.st_uid != ::geteuid()) {
      return Result<>::Failure(kErrorAccessDenied, path.string() + " belongs to another account");
    }
    if (make && (st.st_mode & 07777) != 0700 && ::fchmod(fd.get(), 0700) != 0) {
      return ErrnoFailure("chmod " + path.string());
    }
    return Folder(std::move(fd), path, make);
  }

  int fd() const { return fd_.get(); }
  const fs::path& path() const { return path_; }
  // Whether MayChange passed when it was opened.
  bool changeable() const { return changeable_; }
  // For messages.
  std::string Where(std::string_view name) const { return (path_ / name).string(); }

 private:
  Folder(UniqueFd fd, fs::path path, bool changeable)
      : fd_(std::move(fd)), path_(std::move(path)), changeable_(changeable) {}

  UniqueFd fd_;
  fs::path path_;
  bool changeable_;
};

// The folder's lock: held while entries are made or removed, so a removal of an ended process's
// entry never meets a new entry of the same handle. Its file keeps the last serial given.
class FolderLock {
 public:
  // The lock is made when missing, and what is done under it changes the folder.
  static Result<FolderLock> Take(const Folder& folder) {
    if (!folder.changeable()) RETURN_IF_FAILED(MayChange(folder.path()));
    const std::string where = folder.Where(kLockName);
    UniqueFd fd(::openat(folder.fd(), kLockName, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    if (!fd.valid()) {
      if (errno == ELOOP) return Result<>::Failure(kErrorAccessDenied, where + " is a link; not followed");
      return ErrnoFailure("open " + where);
    }
    // A file with a second name elsewhere could be anyone's: it is never written.
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) return ErrnoFailure("stat " + where);
    if (!S_ISREG(st.st_mode) || st.st_nlink != 1) {
      return Result<>::Failure(kErrorAccessDenied, where + " is not a plain file of this folder alone");
    }
    // Whoever holds it (any process of the account may, for as long as it likes) holds a call up only
    // so long.
    const std::chrono::milliseconds wait(g_lock_wait_ms.load());
    const auto give_up = std::chrono::steady_clock::now() + wait;
    while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
      if (errno == EINTR) continue;
      if (errno != EWOULDBLOCK) return ErrnoFailure("flock " + where);
      const auto now = std::chrono::steady_clock::now();
      if (now >= give_up) {
        return Result<>::Failure(kErrorTimeout, where + " is held by another process; given up after " +
                                                    std::to_string(wait.count()) + " ms");
      }
      std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(kLockPoll, give_up - now));
    }
    return FolderLock(std::move(fd));
  }

  Result<uint64_t> NextSerial() {
    uint64_t serial = 0;
    if (::pread(fd_.get(), &serial, sizeof serial, 0) != sizeof serial) serial = 0;
    ++serial;
    if (::pwrite(fd_.get(), &serial, sizeof serial, 0) != sizeof serial) return ErrnoFailure("write the serial");
    return serial;
  }

 private:
  explicit FolderLock(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;  // closing it lets the lock go
};

nlohmann::json EntryJson(const WindowEntry& entry) {
  return {{"handle", entry.handle},         {"class", entry.class_name}, {"pid", entry.pid},
          {"start_time", entry.start_time}, {"uid", entry.uid},          {"socket", entry.socket},
          {"serial", entry.serial}};
}

// An entry as its file holds it; none when the file is missing, or is not a whole entry of that
// handle (a leftover nobody can use).
enum class Read { kEntry, kMissing, kBroken };

Read ReadEntry(const Folder& folder, uint32_t handle, WindowEntry* entry, Result<>* error) {
  const std::string name = std::to_string(handle);
  UniqueFd fd(::openat(folder.fd(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) {
    if (errno == ENOENT) return Read::kMissing;
    if (errno == ELOOP) return Read::kBroken;
    *error = ErrnoFailure("open " + folder.Where(name));
    return Read::kMissing;
  }
  struct stat st;
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > static_cast<off_t>(kMaxEntryBytes)) {
    return Read::kBroken;
  }
  std::string text(static_cast<size_t>(st.st_size), '\0');
  if (::pread(fd.get(), text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) return Read::kBroken;
  ParsedJson<nlohmann::json> parsed = ParseJsonText(text);
  if (!parsed.ok()) return Read::kBroken;
  const nlohmann::json& json = parsed.value;
  try {
    entry->handle = json.at("handle").get<uint32_t>();
    entry->class_name = json.at("class").get<std::string>();
    entry->pid = json.at("pid").get<uint32_t>();
    entry->start_time = json.at("start_time").get<uint64_t>();
    entry->uid = json.at("uid").get<uint32_t>();
    entry->socket = json.at("socket").get<std::string>();
    entry->serial = json.at("serial").get<uint64_t>();
  } catch (const nlohmann::json::exception&) {
    return Read::kBroken;
  }
  if (ProcessOfSocket(entry->socket) != ProcessMark{entry->pid, entry->start_time}) return Read::kBroken;
  return entry->handle == handle ? Read::kEntry : Read::kBroken;
}

bool Alive(const WindowEntry& entry) { return Alive(ProcessMark{entry.pid, entry.start_time}); }

// Under the lock, removes the entry of `handle` when it is still a leftover: read again first, so an
// entry made meanwhile under the same handle stays.
void RemoveIfLeftover(const Folder& folder, const FolderLock& /*held*/, uint32_t handle) {
  WindowEntry entry;
  Result<> error;
  Read read = ReadEntry(folder, handle, &entry, &error);
  if (read == Read::kBroken || (read == Read::kEntry && !Alive(entry))) {
    ::unlinkat(folder.fd(), std::to_string(handle).c_str(), 0);
  }
}

// The files this process made (its entries and sockets), removed at its normal exit. A forked
// child's exit leaves its parent's alone: each is kept with the fork generation that made it. A file
// is removed only while it is still the one that was made.
struct OwnFile {
  uint64_t generation;
  fs::path root;
  std::string name;
  dev_t device;
  ino_t inode;
};

struct OwnFiles {
  ForkSafeMutex mutex;
  std::vector<OwnFile> files;
};

// Removes `name` from the folder when it is still the file that was made there.
bool RemoveIfSame(const Folder& folder, const OwnFile& file) {
  struct stat st;
  if (::fstatat(folder.fd(), file.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
  if (st.st_dev != file.device || st.st_ino != file.inode) return true;
  return ::unlinkat(folder.fd(), file.name.c_str(), 0) == 0 || errno == ENOENT;
}

OwnFiles& Own() {
  static NoDestructor<OwnFiles> own;  // lives to process exit, after the handler has run
  [[maybe_unused]] static const int hooked = std::atexit([] {
    OwnFiles& all = Own();
    std::lock_guard lock(all.mutex);
    for (const OwnFile& file : all.files) {
      if (file.generation != ForkGeneration()) continue;
      Result<Folder> folder = Folder::Open(file.root, false);
      if (folder.ok()) RemoveIfSame(*folder, file);
    }
    all.files.clear();
  });
  return *own;
}

void Remember(const fs::path& root, const std::string& name, const struct stat& st) {
  OwnFiles& own = Own();
  std::lock_guard lock(own.mutex);
  own.files.push_back({ForkGeneration(), root, name, st.st_dev, st.st_ino});
}

// Takes the file out of the list; what it was when made, if this process made it.
std::optional<OwnFile> Forget(const fs::path& root, std::string_view name) {
  OwnFiles& own = Own();
  std::lock_guard lock(own.mutex);
  std::optional<OwnFile> found;
  std::erase_if(own.files, [&](const OwnFile& file) {
    if (file.root != root || file.name != name || file.generation != ForkGeneration()) return false;
    found = file;
    return true;
  });
  return found;
}

// A listing stream of its own: reading a listing moves the position of the descriptor it reads.
Result<std::vector<std::string>> Names(const Folder& folder) {
  UniqueFd fd(::openat(folder.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return ErrnoFailure("list " + folder.Where(""));
  DIR* dir = ::fdopendir(fd.get());
  if (dir == nullptr) return ErrnoFailure("list " + folder.Where(""));
  fd.release();  // the stream owns it now
  std::vector<std::string> names;
  errno = 0;
  while (dirent* entry = ::readdir(dir)) names.emplace_back(entry->d_name);
  const int err = errno;
  ::closedir(dir);
  if (err != 0) return ErrnoFailure("list " + folder.Where(""), err);
  return names;
}

}  // namespace

Result<WindowSocket> WindowEntries::OpenSocket() {
  const std::optional<ProcessMark> self = ThisProcess();
  if (!self) return Result<>::Failure(kErrorInvalidFunction, "this process's start cannot be read");
  ASSIGN_OR_RETURN(Folder folder, Folder::Open(root_, true));
  for (int attempt = 0;; ++attempt) {
    const std::string name = SocketName(*self);
    Result<std::unique_ptr<DatagramReceiver>> receiver = DatagramReceiver::Bind(folder.fd(), name);
    // Its random part came twice: draw again.
    if (receiver.error() == kErrorAlreadyExists && attempt < 8) continue;
    if (!receiver.ok()) return std::move(receiver).status();
    struct stat st;
    if (::fstatat(folder.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      return ErrnoFailure("stat " + folder.Where(name));
    }
    Remember(root_, name, st);
    return WindowSocket{std::move(*receiver), name};
  }
}

Result<> WindowEntries::CloseSocket(std::string_view name) {
  const std::optional<OwnFile> own = Forget(root_, name);
  if (!own) return Result<>::Failure(kErrorAccessDenied, std::string(name) + " is no socket of this process");
  ASSIGN_OR_RETURN(Folder folder, Folder::Open(root_, false));
  if (!RemoveIfSame(folder, *own)) return ErrnoFailure("unlink " + folder.Where(name));
  return {};
}

Result<uint32_t> WindowEntries::Add(std::string_view class_name, std::string_view socket) {
  if (class_name.empty() || class_name.size() > kMaxWindowClassName) {
    return Result<>::Failure(kErrorInvalidParameter, "a class name of " + std::to_string(class_name.size()) + " bytes");
  }
  const std::optional<ProcessMark> self = ThisProcess();
  if (!self) return Result<>::Failure(kErrorInvalidFunction, "this process's start cannot be read");
  if (ProcessOfSocket(socket) != self) {
    return Result<>::Failure(kErrorInvalidParameter, std::string(socket) + " is no socket of this process");
  }
  ASSIGN_OR_RETURN(Folder folder, Folder::Open(root_, true));
  ASSIGN_OR_RETURN(FolderLock lock, FolderLock::Take(folder));
  ASSIGN_OR_RETURN(uint64_t serial, lock.NextSerial());

  WindowEntry entry{
      0,     std::string(class_name), self->pid, self->start, static_cast<uint32_t>(::geteuid()), std::string(socket),
      serial};
  // Written whole beside its place, then linked under the handle: a reader never sees half an entry.
  char random_part[9];
  std::snprintf(random_part, sizeof random_part, "%08x", RandomHandle());
  const std::string temporary = ".new." + std::to_string(self->pid) + "." + random_part;
  UniqueFd fd(::openat(folder.fd(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.valid()) return ErrnoFailure("open " + folder.Where(temporary));
  struct Unlink {
    const Folder& folder;
    const std::string& name;
    ~Unlink() { ::unlinkat(folder.fd(), name.c_str(), 0); }
  } unlink_temporary{folder, temporary};
  struct stat made;
  if (::fstat(fd.get(), &made) != 0) return ErrnoFailure("stat " + folder.Where(temporary));

  for (int attempt = 0; attempt < 64; ++attempt) {
    entry.handle = RandomHandle();
    const std::string name = std::to_string(entry.handle);
    WindowEntry existing;
    Result<> error;
    Read read = ReadEntry(folder, entry.handle, &existing, &error);
    RETURN_IF_FAILED(error);
    if (read == Read::kEntry && Alive(existing)) continue;
    if (read != Read::kMissing && ::unlinkat(folder.fd(), name.c_str(), 0) != 0 && errno != ENOENT) {
      return ErrnoFailure("unlink " + folder.Where(name));
    }
    const std::string text = EntryJson(entry).dump() + "\n";
    if (::ftruncate(fd.get(), 0) != 0 || ::pwrite(fd.get(), text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) {
      return ErrnoFailure("write " + folder.Where(temporary));
    }
    if (::linkat(folder.fd(), temporary.c_str(), folder.fd(), name.c_str(), 0) != 0) {
      if (errno == EEXIST) continue;
      return ErrnoFailure("link " + folder.Where(name));
    }
    Remember(root_, name, made);
    return entry.handle;
  }
  return Result<>::Failure(kErrorNotEnoughQuota, "no free window handle found");
}

Result<> WindowEntries::Remove(uint32_t handle) {
  const std::string name = std::to_string(handle);
  Result<Folder> folder = Folder::Open(root_, false);
  if (folder.error() == kErrorPathNotFound) return Result<>::Failure(kErrorInvalidWindowHandle, "no window " + name);
  if (!folder.ok()) return std::move(folder).status();
  ASSIGN_OR_RETURN(FolderLock lock, FolderLock::Take(*folder));
  WindowEntry entry;
  Result<> error;
  Read read = ReadEntry(*folder, handle, &entry, &error);
  RETURN_IF_FAILED(error);
  if (read != Read::kEntry) return Result<>::Failure(kErrorInvalidWindowHandle, "no window " + name);
  if (entry.pid != CurrentProcessId() || !Alive(entry)) {
    return Result<>::Failure(kErrorAccessDenied, "window " + name + " belongs to another process");
  }
  if (::unlinkat(folder->fd(), name.c_str(), 0) != 0) return ErrnoFailure("unlink " + folder->Where(name));
  Forget(root_, name);
  return {};
}

Result<WindowEntry> WindowEntries::Find(uint32_t handle) {
  const std::string name = std::to_string(handle);
  if (!HandleOfName(name)) return Result<>::Failure(kErrorInvalidWindowHandle, "no window " + name);
  Result<Folder> folder = Folder::Open(root_, false);
  if (folder.error() == kErrorPathNotFound) return Result<>::Failure(kErrorInvalidWindowHandle, "no window " + name);
  if (!folder.ok()) return std::move(folder).status();
  WindowEntry entry;
  Result<> error;
  Read read = ReadEntry(*folder, handle, &entry, &error);
  RETURN_IF_FAILED(error);
  if (read == Read::kEntry && Alive(entry)) return entry;
  if (read != Read::kMissing) {
    ASSIGN_OR_RETURN(FolderLock lock, FolderLock::Take(*folder));
    RemoveIfLeftover(*folder, lock, handle);
  }
  return Result<>::Failure(kErrorInvalidWindowHandle, "no window " + name);
}

Result<std::vector<WindowEntry>> WindowEntries::List() {
  std::vector<WindowEntry> live;
  Result<Folder> folder = Folder::Open(root_, false);
  if (folder.error() == kErrorPathNotFound) return live;
  if (!folder.ok()) return std::move(folder).status();
  ASSIGN_OR_RETURN(std::vector<std::string> names, Names(*folder));
  std::vector<uint32_t> leftovers;
  for (const std::string& name : names) {
    // The socket of an ended process: nobody receives on it again (a new process draws a new name).
    if (std::optional<ProcessMark> process = ProcessOfSocket(name); process && !Alive(*process)) {
      ::unlinkat(folder->fd(), name.c_str(), 0);
      continue;
    }
    std::optional<uint32_t> handle = HandleOfName(name);
    if (!handle) continue;
    WindowEntry entry;
    Result<> error;
    Read read = ReadEntry(*folder, *handle, &entry, &error);
    if (read == Read::kEntry && Alive(entry)) {
      live.push_back(std::move(entry));
    } else if (read != Read::kMissing) {
      leftovers.push_back(*handle);
    }
  }
  if (!leftovers.empty()) {
    ASSIGN_OR_RETURN(FolderLock lock, FolderLock::Take(*folder));
    for (uint32_t handle : leftovers) RemoveIfLeftover(*folder, lock, handle);
  }
  std::sort(live.begin(), live.end(), [](const WindowEntry& a, const WindowEntry& b) { return a.serial < b.serial; });
  return live;
}

Result<> WindowEntries::Send(const WindowEntry& entry, std::string_view bytes) {
  ASSIGN_OR_RETURN(Folder folder, Folder::Open(root_, false));
  return SendDatagram(folder.fd(), entry.socket, bytes);
}

bool WindowEntries::TrustedSender(uint32_t uid) { return uid == ::geteuid(); }

void SetWindowLockWaitForTesting(std::chrono::milliseconds wait) { g_lock_wait_ms = wait.count(); }

}  // namespace platform
