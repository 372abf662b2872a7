#include "platform/objects/held_objects.h"

#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <set>

#include "platform/objects/holder_lock.h"

namespace platform {
namespace {

struct HeldList {
  std::mutex mutex;
  std::set<HeldObject*> objects;
};

// Made once and never freed: objects are let go at exit, after static destructors may have run.
HeldList& List() {
  static HeldList* list = new HeldList();
  return *list;
}

// A process that exits lets go of what it still holds, as Windows closes a process's handles. The
// memory stays mapped: threads of the process may still be running.
void LetGoAtExit() {
  HeldList& list = List();
  std::lock_guard lock(list.mutex);
  const pid_t self = ::getpid();
  for (HeldObject* held : list.objects) {
    if (held->holder == self && !held->let_go) {
      LetGoOfObject(*held);
    }
    held->let_go = true;
  }
  list.objects.clear();
}

void LockBeforeFork() { List().mutex.lock(); }
void UnlockInParent() { List().mutex.unlock(); }

// The child holds nothing of its parent's: it must neither release the parent's locks (they belong
// to descriptions it shares) nor keep them alive after the parent has gone.
void ForgetInChild() {
  HeldList& list = List();
  for (HeldObject* held : list.objects) {
    ::close(held->fd);
    held->fd = -1;
    held->let_go = true;
  }
  list.objects.clear();
  list.mutex.unlock();
}

void InstallHooks() {
  static std::once_flag once;
  std::call_once(once, [] {
    std::atexit(LetGoAtExit);
    ::pthread_atfork(LockBeforeFork, UnlockInParent, ForgetInChild);
  });
}

}  // namespace

void LetGoOfObject(HeldObject& held) {
  UnlockFile(held.fd);
  // Whoever takes the exclusive lock after letting go finds out that it was the last holder; an
  // object already unlinked was removed by another last holder meanwhile.
  struct stat st;
  if (TryLockFile(held.fd, F_WRLCK) && ::fstat(held.fd, &st) == 0 && st.st_nlink > 0) {
    const bool keep = held.still_needed && held.still_needed(held.data, held.size) && held.root &&
                      PrefixOfRootDir(held.root->dir) == held.root->prefix;
    if (!keep) ::unlink(held.path.c_str());
  }
  ::close(held.fd);
  held.fd = -1;
  held.let_go = true;
}

void AddHeldObject(HeldObject* held) {
  InstallHooks();
  HeldList& list = List();
  std::lock_guard lock(list.mutex);
  list.objects.insert(held);
}

void ReleaseHeldObject(HeldObject* held, bool unmap) {
  HeldList& list = List();
  {
    std::lock_guard lock(list.mutex);
    list.objects.erase(held);
    if (!held->let_go && held->holder == ::getpid()) LetGoOfObject(*held);
  }
  if (unmap) ::munmap(held->data, held->size);
  delete held;
}

}  // namespace platform
