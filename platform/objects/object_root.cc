/*
 * Loads, caches and derives the per-root secret that names shared objects in /dev/shm.
 * CurrentObjectRoot looks up a process-wide cache keyed by process, path and folder identity, and
 * on a miss LoadRoot opens or creates <root>/objects and its key file, making a random key if none
 * exists. Every file step goes through directory descriptors opened without following links. The
 * key then yields the root's prefix and, through ObjectFileName, each object's file name.
 */
#include "platform/objects/object_root.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <tuple>

#include "platform/core/machine_account.h"
#include "platform/core/machine_root.h"
#include "platform/core/no_destructor.h"
#include "platform/core/problem_report.h"
#include "platform/core/thread_info.h"
#include "platform/core/unique_fd.h"
#include "platform/core/win_error.h"

namespace platform {
namespace fs = std::filesystem;
namespace {

constexpr size_t kKeyDigits = 2 * sizeof(SipKey);

// Formats all 16 digits and keeps the last `digits`, e.g. Hex(0xab, 2) takes "00000000000000ab"
// from offset 14 and gives "ab"; `digits` must be at most 16.
std::string Hex(uint64_t value, int digits) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
  return std::string(text + 16 - digits);
}

// Reads two hex digits per key byte, so `text` must hold 2 * key->size() characters; any pair that
// does not parse fails the whole key.
bool ParseKey(const char* text, SipKey* key) {
  for (size_t i = 0; i < key->size(); ++i) {
    unsigned byte = 0;
    if (std::sscanf(text + 2 * i, "%2x", &byte) != 1) return false;
    (*key)[i] = static_cast<uint8_t>(byte);
  }
  return true;
}

// 12 digits keep the low 48 bits of the keyed hash, so the prefix is 8 + 12 + 1 = 21 characters
// and can only be worked out by someone who can read the key.
std::string Prefix(const SipKey& key) { return "tessaro." + Hex(SipHash64(key, "machine root"), 12) + "."; }

// The root folder, the machine's to choose: a link there is followed.
UniqueFd OpenRootDir(const fs::path& dir) { return UniqueFd(::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)); }

// <root>/objects, never through a link; 2 when it is not there, 5 when it is a link or not this
// account's alone.
uint32_t OpenObjectsDir(int root, const fs::path& where, UniqueFd* objects) {
  *objects = UniqueFd(::openat(root, "objects", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  // ELOOP (a link under O_NOFOLLOW) and ENOTDIR are refused; any other errno, such as ENOENT, is
  // passed on so the caller can create the folder.
  if (!objects->valid()) {
    if (errno != ELOOP && errno != ENOTDIR) return WinErrorFromErrno(errno);
    ReportProblem("named objects: " + where.string() + " is a link or not a folder; not followed");
    return kErrorAccessDenied;
  }
  struct stat st;
  if (::fstat(objects->get(), &st) != 0) return WinErrorFromErrno(errno);
  if (st.st_uid != ::geteuid()) {
    ReportProblem("named objects: " + where.string() + " is not the machine's user's; not used");
    return kErrorAccessDenied;
  }
  // A folder already owned by this account but with other mode bits is narrowed to 0700 instead of
  // refused.
  if ((st.st_mode & 07777) != 0700 && ::fchmod(objects->get(), 0700) != 0) return WinErrorFromErrno(errno);
  return kErrorSuccess;
}

// Reads the key file; 2 when there is none, 5 when it is a link or not this account's alone.
uint32_t ReadKey(int objects, const fs::path& where, SipKey* key) {
  const UniqueFd fd(::openat(objects, "key", O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) {
    if (errno != ELOOP) return WinErrorFromErrno(errno);
    ReportProblem("named objects: " + (where / "key").string() + " is a link; not followed");
    return kErrorAccessDenied;
  }
  struct stat st;
  // Zeroed with one spare byte, so the 32 digits read below are always followed by a terminator
  // for sscanf.
  char text[kKeyDigits + 1] = {};
  uint32_t error = kErrorSuccess;
  if (::fstat(fd.get(), &st) != 0) {
    error = WinErrorFromErrno(errno);
  } else if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
    ReportProblem("named objects: " + (where / "key").string() + " is not the machine's user's alone; not used");
    error = kErrorAccessDenied;
  } else if (::pread(fd.get(), text, kKeyDigits, 0) != static_cast<ssize_t>(kKeyDigits) || !ParseKey(text, key)) {
    error = kErrorInvalidData;
  }
  return error;
}

// Writes a fresh key beside its place and links it in; whoever links first wins.
uint32_t MakeKey(int objects) {
  SipKey key;
  if (::getrandom(key.data(), key.size(), 0) != static_cast<ssize_t>(key.size())) return WinErrorFromErrno(errno);
  std::string text;
  for (uint8_t byte : key) text += Hex(byte, 2);
  text += "\n";
  // Process id plus a hash of the new key keeps concurrent writers from choosing the same
  // temporary name.
  const std::string temporary = "key." + std::to_string(::getpid()) + "." + Hex(SipHash64(key, "t"), 8);
  uint32_t error = kErrorSuccess;
  {
    // O_EXCL makes an existing name fail instead of being overwritten.
    const UniqueFd fd(::openat(objects, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.valid()) return WinErrorFromErrno(errno);
    if (::write(fd.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
      error = WinErrorFromErrno(errno);
    }
  }
  // EEXIST means another process linked its key first; this one's is dropped and the caller's
  // re-read picks up the winner's.
  if (error == kErrorSuccess && ::linkat(objects, temporary.c_str(), objects, "key", 0) != 0 && errno != EEXIST) {
    error = WinErrorFromErrno(errno);
  }
  ::unlinkat(objects, temporary.c_str(), 0);
  return error;
}

// The objects' folder and key, made by the first process that needs them. Everything is reached
// from the folders' descriptors, so nothing put at a name meanwhile is followed.
uint32_t LoadRoot(const fs::path& dir, ObjectRoot* root) {
  root->dir = dir;
  root->account = ::geteuid();
  const fs::path where = dir / "objects";
  // Another account's machine has that account's objects: root's rights neither make nor use them.
  if (const Result<> own = CheckRootsOwnMachine(); !own.ok()) {
    ReportProblem("named objects: " + where.string() + " not used: " + own.context());
    return kErrorAccessDenied;
  }
  const UniqueFd root_fd = OpenRootDir(dir);
  if (!root_fd.valid()) return WinErrorFromErrno(errno);
  UniqueFd objects;
  uint32_t error = OpenObjectsDir(root_fd.get(), where, &objects);
  // A missing folder is created, and EEXIST from a concurrent creator is accepted; either way it
  // is opened and checked again.
  if (error == kErrorFileNotFound) {
    if (::mkdirat(root_fd.get(), "objects", 0700) != 0 && errno != EEXIST) return WinErrorFromErrno(errno);
    error = OpenObjectsDir(root_fd.get(), where, &objects);
  }
  if (error != kErrorSuccess) return error;
  error = ReadKey(objects.get(), where, &root->key);
  // After making a key the file is read back rather than the new key used, so racing processes all
  // end up with whichever key was linked.
  if (error == kErrorFileNotFound) {
    if ((error = MakeKey(objects.get())) != kErrorSuccess) return error;
    error = ReadKey(objects.get(), where, &root->key);
  }
  // The prefix is set only on success; on failure `root` is discarded by the caller.
  if (error == kErrorSuccess) root->prefix = Prefix(root->key);
  return error;
}

// By process (a forked child reads for itself), folder path and the folder's identity.
using RootKey = std::tuple<pid_t, std::string, dev_t, ino_t>;

// One mutex guards both members. `used` holds root addresses; entries in `roots` are only ever
// added, so those addresses stay distinct for the life of the process.
struct RootCache {
  std::mutex mutex;
  std::map<RootKey, std::shared_ptr<const ObjectRoot>> roots;
  std::set<const ObjectRoot*> used;
};

RootCache& Cache() {
  static NoDestructor<RootCache> cache;  // objects are let go at exit, after static destructors
  return *cache;
}

}  // namespace

Result<std::shared_ptr<const ObjectRoot>> CurrentObjectRoot() {
  const fs::path dir = MachineRootDir();
  struct stat st;
  // The stat gives the device and inode, so a root recreated at the same path misses the cache and
  // loads its new key.
  if (::stat(dir.c_str(), &st) != 0) return Result<>::Failure(kErrorPathNotFound, "no machine root " + dir.string());
  RootCache& cache = Cache();
  const RootKey key{static_cast<pid_t>(CurrentProcessId()), dir.string(), st.st_dev, st.st_ino};
  // The lock is held across LoadRoot, so threads of one process load a root once; a failure is not
  // cached and the next call retries.
  std::lock_guard lock(cache.mutex);
  auto it = cache.roots.find(key);
  if (it != cache.roots.end()) return it->second;
  auto root = std::make_shared<ObjectRoot>();
  if (const uint32_t error = LoadRoot(dir, root.get()); error != kErrorSuccess) {
    return Result<>::Failure(error, "no key for the named objects of " + dir.string());
  }
  cache.roots[key] = root;
  return std::shared_ptr<const ObjectRoot>(std::move(root));
}

bool FirstUseOfRoot(const ObjectRoot& root) {
  RootCache& cache = Cache();
  std::lock_guard lock(cache.mutex);
  return cache.used.insert(&root).second;
}

// Unlike LoadRoot it creates nothing and skips the own-machine check; any failed step gives
// nullopt.
std::optional<std::string> PrefixOfRootDir(const fs::path& dir) {
  const UniqueFd root = OpenRootDir(dir);
  UniqueFd objects;
  SipKey key;
  if (!root.valid() || OpenObjectsDir(root.get(), dir / "objects", &objects) != kErrorSuccess ||
      ReadKey(objects.get(), dir / "objects", &key) != kErrorSuccess) {
    return std::nullopt;
  }
  return Prefix(key);
}

std::string ObjectFileName(const ObjectRoot& root, std::string_view identity) {
  const auto hash = SipHash128(root.key, identity);
  // Two 16-digit halves follow the prefix, giving names of 21 + 32 = 53 characters.
  return root.prefix + Hex(hash[0], 16) + Hex(hash[1], 16);
}

}  // namespace platform
