#include "platform/registry/registry_pool.h"

#include <pthread.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/core/machine_root.h"
#include "platform/core/no_destructor.h"

namespace platform::registry_detail {
namespace {

// One idle connection per thread that used the registry at the same moment is plenty; a few more
// keep the roots that tests switch between.
constexpr size_t kMaxIdle = 4;

struct IdleStore {
  StoreFile file;
  std::unique_ptr<RegistryStore> store;
};

struct Pool {
  std::mutex mutex;
  std::vector<IdleStore> idle;  // the most recently returned last
  // In a forked child: the copies of the parent's connections, closed at the child's first call.
  std::vector<IdleStore> inherited;
  // Changes in a forked child, so that a lease from the parent's time is closed, not kept.
  uint64_t generation = 0;
};

std::atomic<uint64_t> g_opened{0};

Pool& ThePool();

// The pool's lock is held across fork, so the child never finds it held by a thread it lacks.
void LockBeforeFork() { ThePool().mutex.lock(); }
void UnlockInParent() { ThePool().mutex.unlock(); }
// Handed over by a swap: a child of a process with threads may not allocate. Of the two lists one
// is empty at any fork, since a call takes the inherited ones before any connection goes idle.
void UnlockInChild() {
  Pool& pool = ThePool();
  if (pool.inherited.empty()) pool.inherited.swap(pool.idle);
  ++pool.generation;
  pool.mutex.unlock();
}

// The last connection to a file folds its journal back in and removes it as it closes.
void CloseIdleAtExit() {
  std::vector<IdleStore> closing;
  Pool& pool = ThePool();
  std::lock_guard<std::mutex> lock(pool.mutex);
  closing.swap(pool.idle);
}

// Never destroyed: a call may still come while the process exits.
Pool& ThePool() {
  static NoDestructor<Pool> pool;
  [[maybe_unused]] static const bool hooked = [] {
    ::pthread_atfork(LockBeforeFork, UnlockInParent, UnlockInChild);
    std::atexit(CloseIdleAtExit);
    return true;
  }();
  return *pool;
}

// The file's identity as this thread last saw it within its hold on the machine's description.
struct HeldIdentity {
  uint64_t hold = 0;
  StoreFile file;
};
thread_local HeldIdentity t_held_identity;

// The identity of the file at file->path now; false when there is none. While this thread holds the
// machine's description, the file is the one seen at the hold's first look, as the description is.
bool Identify(StoreFile* file) {
  const uint64_t hold = MachineDescriptionHoldSerial();
  if (hold != 0 && t_held_identity.hold == hold && t_held_identity.file.path == file->path) {
    *file = t_held_identity.file;
    return true;
  }
  struct stat st;
  if (::stat(file->path.c_str(), &st) != 0) return false;
  file->device = st.st_dev;
  file->inode = st.st_ino;
  if (hold != 0) t_held_identity = {hold, *file};
  return true;
}

bool SameFile(const StoreFile& a, const StoreFile& b) {
  return a.device == b.device && a.inode == b.inode && a.path == b.path;
}

Result<> KeyFileGone() {
  return Result<>::Failure(kErrorKeyDeleted, "registry.db was replaced or removed after the key was opened");
}

Result<StoreLease> Borrow(const std::string& path, const StoreFile* expected) {
  StoreFile now{path};
  const bool exists = Identify(&now);
  const bool wanted = exists && (!expected || SameFile(*expected, now));
  Pool& pool = ThePool();
  std::vector<IdleStore> inherited;
  std::vector<IdleStore> stale;  // connections to a file that is no longer at the path
  std::unique_ptr<RegistryStore> reused;
  uint64_t generation = 0;
  {
    std::lock_guard<std::mutex> lock(pool.mutex);
    generation = pool.generation;
    inherited.swap(pool.inherited);
    for (auto it = pool.idle.end(); it != pool.idle.begin();) {
      --it;
      if (it->file.path != path) continue;
      if (exists && SameFile(it->file, now)) {
        if (wanted && !reused) {
          reused = std::move(it->store);
          it = pool.idle.erase(it);
        }
        continue;
      }
      stale.push_back(std::move(*it));
      it = pool.idle.erase(it);
    }
  }
  inherited.clear();
  // Before a new connection opens and meets what they leave at the path.
  for (IdleStore& old : stale) old.store->EmptyJournal();
  stale.clear();
  if (expected && !wanted) return KeyFileGone();
  if (reused) return StoreLease(std::move(now), std::move(reused), generation);

  ASSIGN_OR_RETURN(std::unique_ptr<RegistryStore> opened, RegistryStore::Connect(path));
  ++g_opened;
  StoreFile file{path};
  if (!Identify(&file) || (exists && !SameFile(file, now))) {
    if (expected) return KeyFileGone();
    return Result<>::Failure(kErrorRegistryIoFailed, "registry.db was replaced or removed while it was opened");
  }
  return StoreLease(std::move(file), std::move(opened), generation);
}

}  // namespace

StoreLease::StoreLease(StoreFile file, std::unique_ptr<RegistryStore> store, uint64_t generation)
    : file_(std::move(file)), store_(std::move(store)), generation_(generation) {}

StoreLease::~StoreLease() {
  if (!store_) return;
  std::unique_ptr<RegistryStore> closing;
  Pool& pool = ThePool();
  std::lock_guard<std::mutex> lock(pool.mutex);
  // A connection left inside a transaction would keep seeing an old state of the file.
  if (generation_ != pool.generation || !store_->Idle()) {
    closing = std::move(store_);
    return;
  }
  pool.idle.push_back({std::move(file_), std::move(store_)});
  if (pool.idle.size() > kMaxIdle) {
    closing = std::move(pool.idle.front().store);
    pool.idle.erase(pool.idle.begin());
  }
}

Result<StoreLease> BorrowStore() { return Borrow((MachineRootDir() / "registry.db").string(), nullptr); }

Result<StoreLease> BorrowStore(const StoreFile& file) { return Borrow(file.path, &file); }

uint64_t ConnectionsOpened() { return g_opened.load(); }

}  // namespace platform::registry_detail
