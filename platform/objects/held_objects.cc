#include "platform/objects/held_objects.h"

#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <mutex>

#include "platform/core/no_destructor.h"
#include "platform/core/thread_info.h"
#include "platform/objects/holder_lock.h"

namespace platform {
namespace {

struct HeldList {
  std::mutex mutex;
  pid_t process = 0;
  std::map<std::string, HeldObject*> by_path;
  // In a forked child, the parent's entries: freed at the child's first hold of its own, not in the
  // fork handler, where a child of a process with threads may not free.
  std::map<std::string, HeldObject*> forgotten;
};

void ForgetInChild();

// Made once and never freed: objects are let go at exit, after static destructors may have run.
HeldList& List() {
  static NoDestructor<HeldList> list;
  return *list;
}

// A process that exits lets go of what it still holds, as Windows closes a process's handles. The
// memory stays mapped: threads of the process may still be running.
void LetGoAtExit() {
  HeldList& list = List();
  std::lock_guard lock(list.mutex);
  if (list.process != ::getpid()) return;
  for (auto& [path, held] : list.by_path) LetGoOfObject(*held);
  list.by_path.clear();
}

void LockBeforeFork() { List().mutex.lock(); }
void UnlockInParent() { List().mutex.unlock(); }

// The child holds nothing of its parent's: it must neither release the parent's locks (they belong
// to descriptions it shares) nor keep them alive after the parent has gone.
void ForgetInChild() {
  HeldList& list = List();
  for (auto& [path, held] : list.by_path) {
    ::close(held->fd);
    held->fd = -1;
    held->let_go = true;
  }
  // A swap, without allocating or freeing; `forgotten` is empty wherever the list is not, since the
  // first hold after a fork frees it.
  if (!list.by_path.empty()) list.forgotten.swap(list.by_path);
  list.process = ::getpid();
  list.mutex.unlock();
}

void InstallHooks(HeldList& list) {
  if (list.process != 0) return;
  list.process = ::getpid();
  std::atexit(LetGoAtExit);
  ::pthread_atfork(LockBeforeFork, UnlockInParent, ForgetInChild);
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

HeldObject* AddHandle(const std::string& path) {
  HeldList& list = List();
  std::lock_guard lock(list.mutex);
  auto it = list.by_path.find(path);
  if (it == list.by_path.end()) return nullptr;
  ++it->second->handles;
  return it->second;
}

HeldObject* AddHeldObject(HeldObject opened, bool* another_first) {
  HeldList& list = List();
  std::unique_lock lock(list.mutex);
  InstallHooks(list);
  list.forgotten.clear();
  auto [it, added] = list.by_path.emplace(opened.path, nullptr);
  *another_first = !added;
  if (added) {
    it->second = new HeldObject(std::move(opened));
    return it->second;
  }
  ++it->second->handles;
  HeldObject* existing = it->second;
  lock.unlock();
  // Another thread's holder lock keeps the object: this one's goes without deciding anything.
  ::close(opened.fd);
  ::munmap(opened.data, opened.size);
  return existing;
}

bool HoldsObject(const std::string& path) {
  HeldList& list = List();
  std::lock_guard lock(list.mutex);
  return list.by_path.count(path) != 0;
}

bool OnlyHandle(const HeldObject* held) {
  HeldList& list = List();
  std::lock_guard lock(list.mutex);
  return held->handles == 1;
}

void ReleaseHandle(HeldObject* held, bool unmap) {
  HeldList& list = List();
  {
    std::lock_guard lock(list.mutex);
    if (--held->handles > 0) return;
    auto it = list.by_path.find(held->path);
    if (it != list.by_path.end() && it->second == held) list.by_path.erase(it);
    if (!held->let_go && held->holder == static_cast<pid_t>(CurrentProcessId())) LetGoOfObject(*held);
  }
  if (unmap) ::munmap(held->data, held->size);
  delete held;
}

}  // namespace platform
