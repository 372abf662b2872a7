#include "platform/objects/named_object.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <utility>

#include "platform/core/machine_root.h"
#include "platform/core/process_env.h"
#include "platform/core/win_error.h"

namespace platform {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kGlobalPrefix = "Global\\";
constexpr std::string_view kLocalPrefix = "Local\\";
// Escaped names longer than this keep their start and end in a hash, within NAME_MAX.
constexpr size_t kMaxEscaped = 160;

uint64_t Fnv1a(std::string_view text) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : text) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

std::string Hex(uint64_t value, int digits) {
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(value));
  return std::string(buf + 16 - digits);
}

// Keeps letters, digits, '_' and '-'; every other byte becomes %XX, so no name is a path.
std::string Escape(std::string_view text) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kDigits[c >> 4];
      out += kDigits[c & 15];
    }
  }
  if (out.size() > kMaxEscaped) out = out.substr(0, kMaxEscaped - 17) + "~" + Hex(Fnv1a(out), 16);
  return out;
}

const char* KindTag(ObjectKind kind) {
  switch (kind) {
    case ObjectKind::kMutex: return "mutex";
    case ObjectKind::kSemaphore: return "sem";
    case ObjectKind::kFileMapping: return "map";
  }
  return "?";
}

struct Location {
  bool global = false;
  int session = 0;
  std::string display;  // "Global\X" or "Local\X"
  fs::path objects_dir;
  fs::path lock_path;
  std::string shm_name;
  uid_t owner_uid = 0;
  gid_t owner_gid = 0;
};

int SessionId() {
  nlohmann::json id = MachineJson().value("session_id", nlohmann::json(1));
  return id.is_number_integer() ? id.get<int>() : 1;
}

std::string RootPrefix(const fs::path& root) {
  std::error_code ec;
  fs::path canonical = fs::weakly_canonical(root, ec);
  return "tessaro." + Hex(Fnv1a((ec ? root : canonical).string()), 12) + ".";
}

uint32_t Resolve(ObjectKind kind, WStringView name, Location* loc) {
  if (name.empty()) return kErrorInvalidParameter;
  std::string text = Utf16ToUtf8(name);
  std::string bare;
  if (text.starts_with(kGlobalPrefix)) {
    loc->global = true;
    bare = text.substr(kGlobalPrefix.size());
  } else {
    bare = text.starts_with(kLocalPrefix) ? text.substr(kLocalPrefix.size()) : text;
    loc->session = SessionId();
  }
  if (bare.empty()) return kErrorInvalidParameter;
  fs::path root = MachineRootDir();
  struct stat st;
  if (::stat(root.c_str(), &st) != 0) return kErrorPathNotFound;
  loc->owner_uid = st.st_uid;
  loc->owner_gid = st.st_gid;
  loc->display = std::string(loc->global ? kGlobalPrefix : kLocalPrefix) + bare;
  std::string ns = loc->global ? "G" : "S" + std::to_string(loc->session);
  std::string file = std::string(KindTag(kind)) + "." + ns + "." + Escape(bare);
  loc->objects_dir = root / "objects";
  loc->lock_path = loc->objects_dir / file;
  loc->shm_name = "/" + RootPrefix(root) + file;
  return kErrorSuccess;
}

uint32_t LastError() { return WinErrorFromErrno(errno); }

// Files made by root are handed to the machine's user, who must be able to open them too.
void GiveToOwner(int fd, const Location& loc) {
  if (::geteuid() == 0 && loc.owner_uid != 0) {
    if (::fchown(fd, loc.owner_uid, loc.owner_gid) != 0) std::perror("fchown");
  }
}

uint32_t EnsureObjectsDir(const Location& loc) {
  if (::mkdir(loc.objects_dir.c_str(), 0700) != 0 && errno != EEXIST) return LastError();
  if (::geteuid() == 0) {
    struct stat st;
    if (::stat(loc.objects_dir.c_str(), &st) == 0 && st.st_uid != loc.owner_uid) {
      if (::chown(loc.objects_dir.c_str(), loc.owner_uid, loc.owner_gid) != 0) return LastError();
    }
  }
  return kErrorSuccess;
}

int FlockRetry(int fd, int op) {
  int rc;
  do rc = ::flock(fd, op);
  while (rc != 0 && errno == EINTR);
  return rc;
}

// The exclusive lock under which a process decides to create, initialise or remove an object.
class DecisionLock {
 public:
  explicit DecisionLock(const fs::path& objects_dir) {
    fd_ = ::open((objects_dir / ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0) {
      error_ = LastError();
      return;
    }
    if (FlockRetry(fd_, LOCK_EX) != 0) {
      error_ = LastError();
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~DecisionLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  uint32_t error() const { return error_; }
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  uint32_t error_ = kErrorSuccess;
};

size_t PageRound(uint64_t size) {
  uint64_t page = static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
  return static_cast<size_t>((size + page - 1) / page * page);
}

// An object nobody holds is made anew: a stale file (its last holder could not remove it) or one a
// stranger planted under the name is replaced, never reused.
uint32_t CreateFresh(const Location& loc, uint64_t size, const NamedObject::Initializer& init, void** data,
                     size_t* mapped) {
  if (::shm_unlink(loc.shm_name.c_str()) != 0 && errno != ENOENT) return LastError();
  int fd = ::shm_open(loc.shm_name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return LastError();
  GiveToOwner(fd, loc);
  size_t rounded = PageRound(size);
  uint32_t error = kErrorSuccess;
  void* addr = MAP_FAILED;
  if (::ftruncate(fd, static_cast<off_t>(rounded)) != 0) {
    error = LastError();
  } else {
    addr = ::mmap(nullptr, rounded, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (addr == MAP_FAILED) error = LastError();
  }
  ::close(fd);
  if (error == kErrorSuccess && init && !init(addr, rounded)) error = kErrorInvalidFunction;
  if (error != kErrorSuccess) {
    if (addr != MAP_FAILED) ::munmap(addr, rounded);
    ::shm_unlink(loc.shm_name.c_str());
    return error;
  }
  *data = addr;
  *mapped = rounded;
  return kErrorSuccess;
}

uint32_t OpenLive(const Location& loc, void** data, size_t* mapped) {
  int fd = ::shm_open(loc.shm_name.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0);
  if (fd < 0) return LastError();
  struct stat st;
  uint32_t error = kErrorSuccess;
  if (::fstat(fd, &st) != 0) {
    error = LastError();
  } else if (st.st_uid != loc.owner_uid || (st.st_mode & 077) != 0 || st.st_size <= 0) {
    error = kErrorAccessDenied;  // not an object of this machine's user
  } else {
    void* addr = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (addr == MAP_FAILED) {
      error = LastError();
    } else {
      *data = addr;
      *mapped = static_cast<size_t>(st.st_size);
    }
  }
  ::close(fd);
  return error;
}

void WriteWholeFile(int fd, const std::string& text) {
  if (::ftruncate(fd, 0) != 0) return;
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::pwrite(fd, text.data() + done, text.size() - done, static_cast<off_t>(done));
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

}  // namespace

const char* ObjectKindName(ObjectKind kind) {
  switch (kind) {
    case ObjectKind::kMutex: return "mutex";
    case ObjectKind::kSemaphore: return "semaphore";
    case ObjectKind::kFileMapping: return "mapping";
  }
  return "?";
}

std::string SharedMemoryPrefix() { return RootPrefix(MachineRootDir()); }

NamedObject::NamedObject(NamedObject&& other) noexcept { *this = std::move(other); }

NamedObject& NamedObject::operator=(NamedObject&& other) noexcept {
  if (this != &other) {
    Close();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    lock_fd_ = std::exchange(other.lock_fd_, -1);
    objects_dir_ = std::move(other.objects_dir_);
    lock_path_ = std::move(other.lock_path_);
    shm_name_ = std::move(other.shm_name_);
  }
  return *this;
}

NamedObject::~NamedObject() { Close(); }

NamedObject NamedObject::Open(ObjectKind kind, WStringView name, OpenDisposition disposition, uint64_t size,
                              const Initializer& init, uint32_t* error) {
  uint32_t ignored;
  if (!error) error = &ignored;
  NamedObject object;
  Location loc;
  *error = Resolve(kind, name, &loc);
  if (*error != kErrorSuccess) return object;
  if (disposition == OpenDisposition::kCreateOrOpen && size == 0) {
    *error = kErrorInvalidParameter;
    return object;
  }
  if ((*error = EnsureObjectsDir(loc)) != kErrorSuccess) return object;
  DecisionLock decision(loc.objects_dir);
  if ((*error = decision.error()) != kErrorSuccess) return object;
  GiveToOwner(decision.fd(), loc);

  int fd = ::open(loc.lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    *error = LastError();
    return object;
  }
  GiveToOwner(fd, loc);
  void* data = nullptr;
  size_t mapped = 0;
  // Only decision makers take the lock file exclusively, and they hold the decision lock: failing
  // here means that live holders exist.
  if (FlockRetry(fd, LOCK_EX | LOCK_NB) == 0) {
    if (disposition == OpenDisposition::kOpenExisting) {
      *error = kErrorFileNotFound;
    } else if (kind == ObjectKind::kFileMapping && loc.global && !IsElevated()) {
      *error = kErrorAccessDenied;  // creating a global mapping takes elevation
    } else {
      *error = CreateFresh(loc, size, init, &data, &mapped);
    }
    if (*error != kErrorSuccess) {
      ::unlink(loc.lock_path.c_str());
      ::close(fd);
      return object;
    }
    WriteWholeFile(fd, std::string(KindTag(kind)) + "\n" + loc.display + "\n");
  } else if (errno == EWOULDBLOCK) {
    *error = OpenLive(loc, &data, &mapped);
    if (*error != kErrorSuccess) {
      ::close(fd);
      return object;
    }
    *error = kErrorAlreadyExists;
  } else {
    *error = LastError();
    ::close(fd);
    return object;
  }
  if (FlockRetry(fd, LOCK_SH) != 0) {
    *error = LastError();
    ::munmap(data, mapped);
    ::close(fd);
    return object;
  }
  object.data_ = data;
  object.size_ = mapped;
  object.lock_fd_ = fd;
  object.objects_dir_ = loc.objects_dir.string();
  object.lock_path_ = loc.lock_path.string();
  object.shm_name_ = loc.shm_name;
  return object;
}

void NamedObject::Close(bool unmap) {
  if (lock_fd_ < 0) return;
  // Without the decision lock the machine root is gone, and with it every way to open the object
  // anew: the last holder may still remove it.
  DecisionLock decision(objects_dir_);
  const bool decided = decision.error() == kErrorSuccess;
  const bool root_gone = decision.error() == kErrorFileNotFound || decision.error() == kErrorPathNotFound;
  if (unmap) ::munmap(data_, size_);
  FlockRetry(lock_fd_, LOCK_UN);
  if ((decided || root_gone) && FlockRetry(lock_fd_, LOCK_EX | LOCK_NB) == 0) {
    ::shm_unlink(shm_name_.c_str());
    if (decided) ::unlink(lock_path_.c_str());
  }
  ::close(lock_fd_);
  lock_fd_ = -1;
  data_ = nullptr;
  size_ = 0;
}

namespace {

using FlockCounts = std::map<std::pair<dev_t, ino_t>, int>;

// Shared flocks per (device, inode), from one reading of /proc/locks.
FlockCounts ReadSharedFlocks() {
  FlockCounts counts;
  std::ifstream in("/proc/locks");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string number, type, advisory, mode, pid, where;
    fields >> number >> type;
    if (type == "->") continue;  // a blocked request, not a holder
    fields >> advisory >> mode >> pid >> where;
    if (type != "FLOCK" || mode != "READ") continue;
    unsigned major_no = 0, minor_no = 0;
    unsigned long long inode = 0;
    if (std::sscanf(where.c_str(), "%x:%x:%llu", &major_no, &minor_no, &inode) != 3) continue;
    ++counts[{makedev(major_no, minor_no), static_cast<ino_t>(inode)}];
  }
  return counts;
}

// /proc/locks comes in several reads, and a list that changes between them shows some entries
// twice or not at all: each count is the one most readings agree on.
FlockCounts CountSharedFlocks() {
  constexpr int kReadings = 5;
  std::map<std::pair<dev_t, ino_t>, std::map<int, int>> seen;  // file -> count -> readings
  for (int i = 0; i < kReadings; ++i) {
    FlockCounts reading = ReadSharedFlocks();
    for (const auto& [file, count] : reading) ++seen[file][count];
    for (auto& [file, counts] : seen) {
      if (!reading.count(file)) ++counts[0];
    }
  }
  FlockCounts agreed;
  for (const auto& [file, counts] : seen) {
    auto best = std::max_element(counts.begin(), counts.end(),
                                 [](const auto& a, const auto& b) { return a.second < b.second; });
    if (best->first > 0) agreed[file] = best->first;
  }
  return agreed;
}

}  // namespace

std::vector<NamedObjectInfo> ListNamedObjects() {
  std::vector<NamedObjectInfo> list;
  fs::path dir = MachineRootDir() / "objects";
  std::error_code ec;
  auto counts = CountSharedFlocks();
  bool countable = fs::exists("/proc/locks");
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    std::string file = entry.path().filename().string();
    if (file.starts_with(".")) continue;
    std::ifstream in(entry.path());
    std::string tag, display;
    if (!std::getline(in, tag) || !std::getline(in, display)) continue;  // being created
    NamedObjectInfo info{};
    if (tag == "mutex") {
      info.kind = ObjectKind::kMutex;
    } else if (tag == "sem") {
      info.kind = ObjectKind::kSemaphore;
    } else if (tag == "map") {
      info.kind = ObjectKind::kFileMapping;
    } else {
      continue;
    }
    info.name = display;
    size_t dot = file.find('.');
    size_t dot2 = file.find('.', dot + 1);
    std::string ns = dot == std::string::npos ? "" : file.substr(dot + 1, dot2 - dot - 1);
    info.session = ns.starts_with("S") ? std::atoi(ns.c_str() + 1) : 0;
    struct stat st;
    if (countable && ::stat(entry.path().c_str(), &st) == 0) {
      auto it = counts.find({st.st_dev, st.st_ino});
      info.holders = it == counts.end() ? 0 : it->second;
    }
    list.push_back(std::move(info));
  }
  return list;
}

int RemoveDeadObjects() {
  fs::path root = MachineRootDir();
  fs::path dir = root / "objects";
  DecisionLock decision(dir);
  if (decision.error() != kErrorSuccess) return 0;
  int removed = 0;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    std::string file = entry.path().filename().string();
    if (file.starts_with(".")) continue;
    int fd = ::open(entry.path().c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) continue;
    if (FlockRetry(fd, LOCK_EX | LOCK_NB) == 0) {
      ::shm_unlink(("/" + RootPrefix(root) + file).c_str());
      ::unlink(entry.path().c_str());
      ++removed;
    }
    ::close(fd);
  }
  // Backing files whose lock file is gone (a holder died while removing the object).
  std::string prefix = RootPrefix(root);
  for (const auto& entry : fs::directory_iterator("/dev/shm", ec)) {
    std::string file = entry.path().filename().string();
    if (file.starts_with(prefix) && !fs::exists(dir / file.substr(prefix.size()))) {
      if (::shm_unlink(("/" + file).c_str()) == 0) ++removed;
    }
  }
  return removed;
}

}  // namespace platform
