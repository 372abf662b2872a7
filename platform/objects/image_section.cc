/*
 * Keeps this process's list of shared sections, found by process, machine root and name, each
 * opened as a NamedObject whose name carries the executable's device and inode. It also sets up
 * and runs a value computed once under a robust mutex that may sit in memory several processes
 * map.
 */
#include "platform/objects/image_section.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <list>
#include <mutex>
#include <new>
#include <string>

#include "platform/core/machine_root.h"
#include "platform/core/thread_info.h"
#include "platform/objects/named_object.h"
#include "platform/core/wide_text.h"

namespace platform {
namespace {

struct HeldSection {
  pid_t holder;  // a forked child opens its own
  std::string root;
  std::string name;
  NamedObject object;
};

struct HeldSections {
  std::mutex mutex;
  std::list<HeldSection> list;
};

HeldSections& Held() {
  static HeldSections held;
  return held;
}

// The executable file, as the system tells images apart: its device and inode.
std::string ImageKey() {
  struct stat st;
  if (::stat("/proc/self/exe", &st) != 0) return {};
  // Two 64-bit hex numbers and a dot need at most 33 characters plus the terminator, well within
  // 64.
  char key[64];
  std::snprintf(key, sizeof key, "%llx.%llx", static_cast<unsigned long long>(st.st_dev),
                static_cast<unsigned long long>(st.st_ino));
  return key;
}

}  // namespace

void* ImageSection(std::string_view name, size_t size, const std::function<bool(void*, size_t)>& init) {
  HeldSections& held = Held();
  std::lock_guard<std::mutex> lock(held.mutex);
  std::string root = MachineRootDir().string();
  const pid_t self = static_cast<pid_t>(CurrentProcessId());
  // Matching the process id makes a forked child, which inherits this list, open its own entry;
  // matching the root makes a new machine root open a new section.
  for (HeldSection& section : held.list) {
    if (section.holder == self && section.root == root && section.name == name) return section.object.data();
  }
  std::string key = ImageKey();
  if (key.empty()) return nullptr;
  // Sessions have their own sections: the Local namespace, which a process that is not elevated
  // may create in.
  WString object_name = Utf8ToUtf16("Local\\" + std::string(name) + "." + key);
  Result<NamedObject> opened =
      NamedObject::Open(ObjectKind::kFileMapping, object_name, OpenDisposition::kCreateOrOpen, size, init);
  // A section that exists already but is smaller than asked for is not handed out.
  if (!opened.ok() || opened->size() < size) return nullptr;
  NamedObject object = std::move(*opened);
  void* data = object.data();
  // The listed entry owns the object, keeping the mapping for as long as it stays listed; data was
  // taken before the move.
  held.list.push_back({self, root, std::string(name), std::move(object)});
  return data;
}

void CloseImageSections() {
  HeldSections& held = Held();
  std::lock_guard<std::mutex> lock(held.mutex);
  held.list.clear();
}

bool InitSharedOnce(void* memory, size_t size, bool shared) {
  if (size < sizeof(SharedOnce)) return false;
  auto* once = static_cast<SharedOnce*>(memory);
  pthread_mutexattr_t attr;
  if (::pthread_mutexattr_init(&attr) != 0) return false;
  // Robust: when a holder dies, the next lock returns EOWNERDEAD instead of blocking forever.
  bool ok = ::pthread_mutexattr_setpshared(&attr, shared ? PTHREAD_PROCESS_SHARED : PTHREAD_PROCESS_PRIVATE) == 0 &&
            ::pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST) == 0 &&
            ::pthread_mutex_init(&once->mutex, &attr) == 0;
  ::pthread_mutexattr_destroy(&attr);
  // Constructs the atomic in place at 0, not computed, even when the mutex set-up failed; ok then
  // reports false.
  new (&once->computed) std::atomic<uint32_t>(0);
  return ok;
}

void RunSharedOnce(SharedOnce* once, std::span<uint8_t> out, const std::function<void(std::span<uint8_t>)>& compute) {
  // At most kMaxValue bytes are filled: an out of 100 bytes gets only its first 64.
  const size_t size = std::min(out.size(), SharedOnce::kMaxValue);
  // The acquire load pairs with the release store below, so a 1 seen here means value is complete
  // and readable without the lock.
  if (once->computed.load(std::memory_order_acquire) == 1) {
    std::memcpy(out.data(), once->value, size);
    return;
  }
  int rc = ::pthread_mutex_lock(&once->mutex);
  // The owner died: whatever it computed is not marked done, so this caller computes.
  if (rc == EOWNERDEAD) rc = ::pthread_mutex_consistent(&once->mutex);
  // Without the lock the value is computed into out alone and not stored in the record.
  if (rc != 0) {
    std::fprintf(stderr, "shared value lock failed (%d); computing without it\n", rc);
    compute(out.first(size));
    return;
  }
  // Checked again under the lock, as another caller may have finished after the first check; the
  // mutex already orders this load.
  if (once->computed.load(std::memory_order_relaxed) != 1) {
    compute(std::span<uint8_t>(once->value, size));
    once->computed.store(1, std::memory_order_release);
  }
  std::memcpy(out.data(), once->value, size);
  ::pthread_mutex_unlock(&once->mutex);
}

}  // namespace platform
