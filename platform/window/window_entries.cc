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
#include "platform/core/no_destructor.h"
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

std::function<void(std::string_view)>& SocketBoundHook() {
  static NoDestructor<std::function<void(std::string_view)>> hook;
  return *hook;
}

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

// The folder and what is made in it belong to the root's owner, whichever process makes them.
struct Owner {
  uid_t uid = 0;
  gid_t gid = 0;
};

Result<Owner> RootOwner(const fs::path& root) {
  struct stat st;
  if (::stat(root.c_str(), &st) != 0) return ErrnoFailure("stat " + root.string());
  return Owner{st.st_uid, st.st_gid};
}

// <root>/windows, opened once: everything a call reads, makes or removes is reached from here, so a
// link put at the folder's place, before or during the call, leads nowhere.
class Folder {
 public:
  // With `make`, a missing folder is made, and the folder is handed to the root's owner, mode
  // 0700. Fails with 3 when it is missing, 5 when a link or anything but a folder is at its place.
  static Result<Folder> Open(const fs::path& root, bool make) {
    const fs::path path = root / kFolderName;
    // The root itself is the machine's to choose: a link there is followed.
    UniqueFd root_fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root_fd.valid()) return ErrnoFailure("open " + root.string());
    struct stat st;
    if (::fstat(root_fd.get(), &st) != 0) return ErrnoFailure("stat " + root.string());
    const Owner owner{st.st_uid, st.st_gid};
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
    if (::fstat(fd.get(), &st) != 0) return ErrnoFailure("stat " + path.string());
    if (make && st.st_uid != owner.uid && (::geteuid() != 0 || ::fchown(fd.get(), owner.uid, owner.gid) != 0)) {
      return Result<>::Failure(kErrorAccessDenied, path.string() + " belongs to another account");
    }
    if (make && (st.st_mode & 07777) != 0700 && ::fchmod(fd.get(), 0700) != 0) {
      return ErrnoFailure("chmod " + path.string());
    }
    return Folder(std::move(fd), owner, path);
  }

  int fd() const { return fd_.get(); }
  const Owner& owner() const { return owner_; }
  // For messages.
  std::string Where(std::string_view name) const { return (path_ / name).string(); }

 private:
  Folder(UniqueFd fd, Owner owner, fs::path path) : fd_(std::move(fd)), owner_(owner), path_(std::move(path)) {}

  UniqueFd fd_;
  Owner owner_;
  fs::path path_;
};

// A socket is bound in a folder of its own inside the windows folder, one that only this process's
// account may enter, handed to the windows' owner there, and only then moved to its name. The
// desktop user may change anything in the windows folder, so a socket handed over by its name there
// could be swapped for a second name of any file first, and that file handed over in its place.
constexpr std::string_view kBindingPrefix = "binding.";

// The socket a binding folder's name says it is for; none for any other name.
std::optional<std::string> SocketOfBindingFolder(std::string_view name) {
  if (name.substr(0, kBindingPrefix.size()) != kBindingPrefix) return std::nullopt;
  return std::string(name.substr(kBindingPrefix.size()));
}

class BindingFolder {
 public:
  // Fails with 183 when something is at its name already.
  static Result<BindingFolder> Make(const Folder& folder, const std::string& socket) {
    const std::string name = std::string(kBindingPrefix) + socket;
    if (::mkdirat(folder.fd(), name.c_str(), 0700) != 0) {
      if (errno == EEXIST) return Result<>::Failure(kErrorAlreadyExists, folder.Where(name) + " is taken");
      return ErrnoFailure("mkdir " + folder.Where(name));
    }
    BindingFolder made(folder, name, socket);  // from here on, it goes with the object
    made.fd_ = UniqueFd(::openat(folder.fd(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!made.fd_.valid()) return ErrnoFailure("open " + folder.Where(name));
    // The user may have put a folder of their own at the name meanwhile.
    struct stat st;
    if (::fstat(made.fd_.get(), &st) != 0) return ErrnoFailure("stat " + folder.Where(name));
    if (st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
      return Result<>::Failure(kErrorAccessDenied, folder.Where(name) + " is not this account's alone");
    }
    return made;
  }
  BindingFolder(BindingFolder&& other) noexcept
      : folder_(other.folder_), name_(std::move(other.name_)), socket_(std::move(other.socket_)),
        fd_(std::move(other.fd_)) {
    other.folder_ = nullptr;
  }
  BindingFolder& operator=(BindingFolder&&) = delete;
  // The socket, unless it was moved out, and the folder go.
  ~BindingFolder() {
    if (folder_ == nullptr) return;
    if (fd_.valid()) ::unlinkat(fd_.get(), socket_.c_str(), 0);
    ::unlinkat(folder_->fd(), name_.c_str(), AT_REMOVEDIR);
  }

  int fd() const { return fd_.get(); }
  // For messages.
  std::string Where(std::string_view name) const { return folder_->Where(name_) + "/" + std::string(name); }

 private:
  BindingFolder(const Folder& folder, std::string name, std::string socket)
      : folder_(&folder), name_(std::move(name)), socket_(std::move(socket)) {}

  const Folder* folder_;
  std::string name_;
  std::string socket_;
  UniqueFd fd_;
};

// What a process that ended while it bound a socket left: the folder and the socket in it.
void RemoveBindingFolder(const Folder& folder, const std::string& name, const std::string& socket) {
  UniqueFd fd(::openat(folder.fd(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.valid()) ::unlinkat(fd.get(), socket.c_str(), 0);
  ::unlinkat(folder.fd(), name.c_str(), AT_REMOVEDIR);
}

Result<> HandOver(int fd, const struct stat& st, const Owner& owner) {
  if (st.st_uid != owner.uid && ::fchown(fd, owner.uid, owner.gid) != 0) return ErrnoFailure("fchown");
  return {};
}

// The folder's lock: held while entries are made or removed, so a removal of an ended process's
// entry never meets a new entry of the same handle. Its file keeps the last serial given.
class FolderLock {
 public:
  static Result<FolderLock> Take(const Folder& folder) {
    const std::string where = folder.Where(kLockName);
    UniqueFd fd(::openat(folder.fd(), kLockName, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    if (!fd.valid()) {
      if (errno == ELOOP) return Result<>::Failure(kErrorAccessDenied, where + " is a link; not followed");
      return ErrnoFailure("open " + where);
    }
    // A file with a second name elsewhere could be anyone's: it is neither written nor handed over.
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) return ErrnoFailure("stat " + where);
    if (!S_ISREG(st.st_mode) || st.st_nlink != 1) {
      return Result<>::Failure(kErrorAccessDenied, where + " is not a plain file of this folder alone");
    }
    RETURN_IF_FAILED(HandOver(fd.get(), st, folder.owner()));
    // Whoever holds it (the desktop user may, for as long as they like) holds a call up only so long.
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
    // Its random part came twice, or the desktop user put something at the name: draw again.
    const bool draw_again = attempt < 8;
    const std::string name = SocketName(*self);
    Result<BindingFolder> apart = BindingFolder::Make(folder, name);
    if (!apart.ok()) {
      if (apart.error() == kErrorAlreadyExists && draw_again) continue;
      return std::move(apart).status();
    }
    ASSIGN_OR_RETURN(std::unique_ptr<DatagramReceiver> receiver, DatagramReceiver::Bind(apart->fd(), name));
    if (SocketBoundHook()) SocketBoundHook()(name);
    struct stat st;
    if (::fstatat(apart->fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      return ErrnoFailure("stat " + apart->Where(name));
    }
    // Root's socket goes to the desktop user, whose processes post to root's windows too.
    if (st.st_uid != folder.owner().uid &&
        ::fchownat(apart->fd(), name.c_str(), folder.owner().uid, folder.owner().gid, AT_SYMLINK_NOFOLLOW) != 0) {
      return ErrnoFailure("chown " + apart->Where(name));
    }
    if (::renameat2(apart->fd(), name.c_str(), folder.fd(), name.c_str(), RENAME_NOREPLACE) != 0) {
      if (errno == EEXIST && draw_again) continue;
      return ErrnoFailure("rename " + apart->Where(name) + " to " + folder.Where(name));
    }
    Remember(root_, name, st);
    return WindowSocket{std::move(receiver), name};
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
  RETURN_IF_FAILED(HandOver(fd.get(), made, folder.owner()));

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
    if (std::optional<std::string> socket = SocketOfBindingFolder(name)) {
      if (std::optional<ProcessMark> process = ProcessOfSocket(*socket); process && !Alive(*process)) {
        RemoveBindingFolder(*folder, name, *socket);
      }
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

Result<uint32_t> WindowEntries::DesktopUser() const {
  ASSIGN_OR_RETURN(Owner owner, RootOwner(root_));
  return static_cast<uint32_t>(owner.uid);
}

void SetWindowLockWaitForTesting(std::chrono::milliseconds wait) { g_lock_wait_ms = wait.count(); }

void SetWindowSocketBoundHookForTesting(std::function<void(std::string_view name)> hook) {
  SocketBoundHook() = std::move(hook);
}

}  // namespace platform
