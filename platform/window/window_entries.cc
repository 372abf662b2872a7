#include "platform/window/window_entries.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/core/fork_generation.h"
#include "platform/core/json_parse.h"
#include "platform/core/no_destructor.h"
#include "platform/core/thread_info.h"
#include "platform/core/unique_fd.h"
#include "platform/core/win_error.h"
#include "platform/objects/siphash.h"
#include "platform/process/process_exists.h"

namespace platform {
namespace fs = std::filesystem;
namespace {

constexpr size_t kMaxEntryBytes = 4096;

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

Result<> HandOver(int fd, const Owner& owner) {
  if (::geteuid() != owner.uid && ::fchown(fd, owner.uid, owner.gid) != 0) return ErrnoFailure("fchown");
  return {};
}

// Makes <root>/windows when it is missing. What is found there must be the owner's folder.
Result<fs::path> PrepareFolder(const fs::path& root) {
  ASSIGN_OR_RETURN(Owner owner, RootOwner(root));
  const fs::path folder = root / "windows";
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return ErrnoFailure("mkdir " + folder.string());
  struct stat st;
  if (::lstat(folder.c_str(), &st) != 0) return ErrnoFailure("lstat " + folder.string());
  if (!S_ISDIR(st.st_mode)) return Result<>::Failure(kErrorAccessDenied, folder.string() + " is not a folder");
  if (st.st_uid != owner.uid && (::geteuid() != 0 || ::lchown(folder.c_str(), owner.uid, owner.gid) != 0)) {
    return Result<>::Failure(kErrorAccessDenied, folder.string() + " belongs to another account");
  }
  if ((st.st_mode & 07777) != 0700 && ::chmod(folder.c_str(), 0700) != 0) return ErrnoFailure("chmod " + folder.string());
  return folder;
}

// The folder's lock: held while entries are made or removed, so a removal of an ended process's
// entry never meets a new entry of the same handle. Its file keeps the last serial given.
class FolderLock {
 public:
  static Result<FolderLock> Take(const fs::path& folder, const Owner& owner) {
    const fs::path path = folder / "lock";
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.valid()) return ErrnoFailure("open " + path.string());
    RETURN_IF_FAILED(HandOver(fd.get(), owner));
    while (::flock(fd.get(), LOCK_EX) != 0) {
      if (errno != EINTR) return ErrnoFailure("flock " + path.string());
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
  return {{"handle", entry.handle}, {"class", entry.class_name}, {"pid", entry.pid},
          {"start_time", entry.start_time}, {"uid", entry.uid}, {"socket", "@" + entry.socket},
          {"serial", entry.serial}};
}

// An entry as its file holds it; none when the file is missing, or is not a whole entry of that
// handle (a leftover nobody can use).
enum class Read { kEntry, kMissing, kBroken };

Read ReadEntry(const fs::path& path, uint32_t handle, WindowEntry* entry, Result<>* error) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) {
    if (errno == ENOENT) return Read::kMissing;
    if (errno == ELOOP) return Read::kBroken;
    *error = ErrnoFailure("open " + path.string());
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
    const std::string socket = json.at("socket").get<std::string>();
    if (socket.size() < 2 || socket[0] != '@') return Read::kBroken;
    entry->handle = json.at("handle").get<uint32_t>();
    entry->class_name = json.at("class").get<std::string>();
    entry->pid = json.at("pid").get<uint32_t>();
    entry->start_time = json.at("start_time").get<uint64_t>();
    entry->uid = json.at("uid").get<uint32_t>();
    entry->socket = socket.substr(1);
    entry->serial = json.at("serial").get<uint64_t>();
  } catch (const nlohmann::json::exception&) {
    return Read::kBroken;
  }
  return entry->handle == handle ? Read::kEntry : Read::kBroken;
}

bool Alive(const WindowEntry& entry) { return ProcessStartTime(entry.pid) == entry.start_time; }

// Under the lock, removes the entry of `handle` when it is still a leftover: read again first, so an
// entry made meanwhile under the same handle stays.
void RemoveIfLeftover(const fs::path& folder, uint32_t handle, const Owner& owner) {
  Result<FolderLock> lock = FolderLock::Take(folder, owner);
  if (!lock.ok()) return;
  const fs::path path = folder / std::to_string(handle);
  WindowEntry entry;
  Result<> error;
  Read read = ReadEntry(path, handle, &entry, &error);
  if (read == Read::kBroken || (read == Read::kEntry && !Alive(entry))) ::unlink(path.c_str());
}

// The entries this process made, removed at its normal exit. A forked child's exit leaves its
// parent's alone: each is kept with the fork generation that made it.
struct OwnEntry {
  uint64_t generation;
  fs::path path;
};

struct OwnEntries {
  ForkSafeMutex mutex;
  std::vector<OwnEntry> entries;
};

OwnEntries& Own() {
  static NoDestructor<OwnEntries> own;  // lives to process exit, after the handler has run
  [[maybe_unused]] static const int hooked = std::atexit([] {
    OwnEntries& all = Own();
    std::lock_guard lock(all.mutex);
    for (const OwnEntry& entry : all.entries) {
      if (entry.generation == ForkGeneration()) ::unlink(entry.path.c_str());
    }
    all.entries.clear();
  });
  return *own;
}

void Remember(const fs::path& path) {
  OwnEntries& own = Own();
  std::lock_guard lock(own.mutex);
  own.entries.push_back({ForkGeneration(), path});
}

void Forget(const fs::path& path) {
  OwnEntries& own = Own();
  std::lock_guard lock(own.mutex);
  std::erase_if(own.entries, [&](const OwnEntry& entry) { return entry.path == path; });
}

}  // namespace

Result<uint32_t> WindowEntries::Add(std::string_view class_name, std::string_view socket) {
  if (class_name.empty() || class_name.size() > kMaxWindowClassName) {
    return Result<>::Failure(kErrorInvalidParameter, "a class name of " + std::to_string(class_name.size()) + " bytes");
  }
  const uint32_t pid = CurrentProcessId();
  const std::optional<uint64_t> start = ProcessStartTime(pid);
  if (!start) return Result<>::Failure(kErrorInvalidFunction, "this process's start cannot be read");
  ASSIGN_OR_RETURN(Owner owner, RootOwner(root_));
  ASSIGN_OR_RETURN(fs::path folder, PrepareFolder(root_));
  ASSIGN_OR_RETURN(FolderLock lock, FolderLock::Take(folder, owner));
  ASSIGN_OR_RETURN(uint64_t serial, lock.NextSerial());

  WindowEntry entry{0, std::string(class_name), pid, *start, static_cast<uint32_t>(::geteuid()), std::string(socket),
                    serial};
  // Written whole beside its place, then linked under the handle: a reader never sees half an entry.
  char random_part[9];
  std::snprintf(random_part, sizeof random_part, "%08x", RandomHandle());
  const fs::path temporary = folder / (".new." + std::to_string(pid) + "." + random_part);
  UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.valid()) return ErrnoFailure("open " + temporary.string());
  struct Unlink {
    const fs::path& path;
    ~Unlink() { ::unlink(path.c_str()); }
  } unlink_temporary{temporary};
  RETURN_IF_FAILED(HandOver(fd.get(), owner));

  for (int attempt = 0; attempt < 64; ++attempt) {
    entry.handle = RandomHandle();
    const fs::path path = folder / std::to_string(entry.handle);
    WindowEntry existing;
    Result<> error;
    Read read = ReadEntry(path, entry.handle, &existing, &error);
    RETURN_IF_FAILED(error);
    if (read == Read::kEntry && Alive(existing)) continue;
    if (read != Read::kMissing && ::unlink(path.c_str()) != 0 && errno != ENOENT) {
      return ErrnoFailure("unlink " + path.string());
    }
    const std::string text = EntryJson(entry).dump() + "\n";
    if (::ftruncate(fd.get(), 0) != 0 || ::pwrite(fd.get(), text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) {
      return ErrnoFailure("write " + temporary.string());
    }
    if (::link(temporary.c_str(), path.c_str()) != 0) {
      if (errno == EEXIST) continue;
      return ErrnoFailure("link " + path.string());
    }
    Remember(path);
    return entry.handle;
  }
  return Result<>::Failure(kErrorNotEnoughQuota, "no free window handle found");
}

Result<> WindowEntries::Remove(uint32_t handle) {
  ASSIGN_OR_RETURN(Owner owner, RootOwner(root_));
  const fs::path folder = root_ / "windows";
  const fs::path path = folder / std::to_string(handle);
  ASSIGN_OR_RETURN(FolderLock lock, FolderLock::Take(folder, owner));
  WindowEntry entry;
  Result<> error;
  Read read = ReadEntry(path, handle, &entry, &error);
  RETURN_IF_FAILED(error);
  if (read != Read::kEntry) return Result<>::Failure(kErrorInvalidWindowHandle, "no window " + std::to_string(handle));
  if (entry.pid != CurrentProcessId() || !Alive(entry)) {
    return Result<>::Failure(kErrorAccessDenied, "window " + std::to_string(handle) + " belongs to another process");
  }
  if (::unlink(path.c_str()) != 0) return ErrnoFailure("unlink " + path.string());
  Forget(path);
  return {};
}

Result<WindowEntry> WindowEntries::Find(uint32_t handle) {
  const std::string name = std::to_string(handle);
  if (!HandleOfName(name)) return Result<>::Failure(kErrorInvalidWindowHandle, "no window " + name);
  const fs::path folder = root_ / "windows";
  WindowEntry entry;
  Result<> error;
  Read read = ReadEntry(folder / name, handle, &entry, &error);
  RETURN_IF_FAILED(error);
  if (read == Read::kEntry && Alive(entry)) return entry;
  if (read != Read::kMissing) {
    Result<Owner> owner = RootOwner(root_);
    if (owner.ok()) RemoveIfLeftover(folder, handle, *owner);
  }
  return Result<>::Failure(kErrorInvalidWindowHandle, "no window " + name);
}

Result<std::vector<WindowEntry>> WindowEntries::List() {
  const fs::path folder = root_ / "windows";
  std::vector<WindowEntry> live;
  std::vector<uint32_t> leftovers;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec == std::errc::no_such_file_or_directory) return live;
  if (ec) return Result<>::Failure(WinErrorFromErrno(ec.value()), "list " + folder.string() + ": " + ec.message());
  for (const fs::directory_entry& file : it) {
    std::optional<uint32_t> handle = HandleOfName(file.path().filename().string());
    if (!handle) continue;
    WindowEntry entry;
    Result<> error;
    Read read = ReadEntry(file.path(), *handle, &entry, &error);
    if (read == Read::kEntry && Alive(entry)) {
      live.push_back(std::move(entry));
    } else if (read != Read::kMissing) {
      leftovers.push_back(*handle);
    }
  }
  if (!leftovers.empty()) {
    Result<Owner> owner = RootOwner(root_);
    for (uint32_t handle : leftovers) {
      if (owner.ok()) RemoveIfLeftover(folder, handle, *owner);
    }
  }
  std::sort(live.begin(), live.end(), [](const WindowEntry& a, const WindowEntry& b) { return a.serial < b.serial; });
  return live;
}

Result<uint32_t> WindowEntries::DesktopUser() const {
  ASSIGN_OR_RETURN(Owner owner, RootOwner(root_));
  return static_cast<uint32_t>(owner.uid);
}

std::string NewWindowSocketName(const fs::path& root) {
  char text[64];
  std::snprintf(text, sizeof text, "tessaro.%08llx.windows.%u.%08x",
                static_cast<unsigned long long>(SipHash64(SipKey{}, root.string()) & 0xFFFFFFFFu), CurrentProcessId(),
                RandomHandle());
  return text;
}

}  // namespace platform
