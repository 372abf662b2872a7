#include "platform/objects/named_object.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <utility>

#include "platform/core/machine_root.h"
#include "platform/core/process_env.h"
#include "platform/core/thread_info.h"
#include "platform/core/win_error.h"
#include "platform/objects/held_objects.h"
#include "platform/objects/holder_lock.h"
#include "platform/objects/object_file.h"
#include "platform/objects/object_root.h"

namespace platform {
namespace {

constexpr std::string_view kGlobalPrefix = "Global\\";
constexpr std::string_view kLocalPrefix = "Local\\";
// Rounds of open-or-create before giving up: each lost round means another process removed or
// made the object at that very moment.
constexpr int kRounds = 1000;

std::atomic<uint64_t> g_opened{0};

struct Place {
  std::shared_ptr<const ObjectRoot> root;
  ObjectFooter footer;
  std::string path;
};

int SessionId() {
  const nlohmann::json id = MachineValue("session_id");
  return id.is_number_integer() ? id.get<int>() : 1;
}

uint32_t Locate(ObjectKind kind, WStringView name, Place* place) {
  if (name.empty()) return kErrorInvalidParameter;
  std::string text = Utf16ToUtf8(name);
  std::string bare;
  bool global = false;
  if (text.starts_with(kGlobalPrefix)) {
    global = true;
    bare = text.substr(kGlobalPrefix.size());
  } else {
    bare = text.starts_with(kLocalPrefix) ? text.substr(kLocalPrefix.size()) : text;
  }
  if (bare.empty()) return kErrorInvalidParameter;
  uint32_t error = kErrorSuccess;
  place->root = CurrentObjectRoot(&error);
  if (!place->root) return error;
  place->footer.kind = kind;
  place->footer.session = global ? 0 : SessionId();
  place->footer.root = place->root->dir.string();
  place->footer.name = std::string(global ? kGlobalPrefix : kLocalPrefix) + bare;
  const std::string identity = std::string(ObjectKindName(kind)) + '\0' + std::to_string(place->footer.session) +
                               '\0' + bare;
  place->path = ShmPath(ObjectFileName(*place->root, identity));
  return kErrorSuccess;
}

uint32_t LastError() { return WinErrorFromErrno(errno); }

enum class Step { kDone, kAgain };

// Makes the object in an unnamed file and links it in under its name: no one sees it half made.
Step Create(const Place& place, uint64_t size, const NamedObject::Initializer& init, HeldObject* held,
            uint32_t* error) {
  void* data = nullptr;
  int fd = MakeUnnamedObjectFile(*place.root, size, place.footer, &data, error);
  if (fd < 0) return Step::kDone;
  const size_t mapped = PageRound(size);
  if (init && !init(data, mapped)) {
    *error = kErrorInvalidFunction;
  } else if (!TryLockFile(fd, F_RDLCK)) {
    *error = LastError();
  } else if (!NameObjectFile(fd, place.path)) {
    *error = errno == EEXIST ? kErrorAlreadyExists : LastError();
  } else {
    *held = {fd, data, mapped, place.path, place.root, static_cast<pid_t>(CurrentProcessId()), {}, 1, false};
    *error = kErrorSuccess;
    return Step::kDone;
  }
  ::munmap(data, mapped);
  ::close(fd);
  // Another process linked its object first: open that one.
  return *error == kErrorAlreadyExists ? Step::kAgain : Step::kDone;
}

// With the file of the name open: joins its holders, or finds that nobody holds it.
Step Join(const Place& place, int fd, OpenDisposition disposition, const NamedObject::StillNeeded& still_needed,
          HeldObject* held, bool* dead, uint32_t* error) {
  struct stat st;
  *dead = TryLockFile(fd, F_WRLCK);
  // Without holders a file waits to be removed (its holders died) or was just let go by its last one;
  // otherwise the holders' lock is shared once no one decides about the object any more.
  if (!*dead && !WaitLockFile(fd, F_RDLCK)) {
    *error = LastError();
    return Step::kDone;
  }
  if (::fstat(fd, &st) != 0) {
    *error = LastError();
    return Step::kDone;
  }
  if (st.st_nlink == 0) return Step::kAgain;  // removed meanwhile
  if (!IsObjectFileOf(*place.root, place.path, st)) {
    *error = kErrorAccessDenied;
    return Step::kDone;
  }
  const size_t size = ObjectSizeOf(st);
  void* data = nullptr;
  if (!*dead || still_needed) {
    data = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (data == MAP_FAILED) {
      *error = LastError();
      return Step::kDone;
    }
  }
  if (*dead && still_needed && still_needed(data, size)) {
    *dead = false;  // a message still waits in it: taken as it is
    TryLockFile(fd, F_RDLCK);
  }
  if (*dead) {
    if (data) ::munmap(data, size);
    ::unlink(place.path.c_str());
    if (disposition == OpenDisposition::kOpenExisting) {
      *error = kErrorFileNotFound;
      return Step::kDone;
    }
    return Step::kAgain;
  }
  *held = {fd, data, size, place.path, place.root, static_cast<pid_t>(CurrentProcessId()), {}, 1, false};
  *error = kErrorAlreadyExists;
  return Step::kDone;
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

uint64_t NamedObjectOpenCount() { return g_opened.load(); }

NamedObject::NamedObject(NamedObject&& other) noexcept : held_(std::exchange(other.held_, nullptr)) {}

NamedObject& NamedObject::operator=(NamedObject&& other) noexcept {
  if (this != &other) {
    Close();
    held_ = std::exchange(other.held_, nullptr);
  }
  return *this;
}

NamedObject::~NamedObject() { Close(); }

void* NamedObject::data() const { return held_ ? held_->data : nullptr; }
size_t NamedObject::size() const { return held_ ? held_->size : 0; }

NamedObject NamedObject::Open(ObjectKind kind, WStringView name, OpenDisposition disposition, uint64_t size,
                              const Initializer& init, uint32_t* error, const StillNeeded& still_needed) {
  uint32_t ignored;
  if (!error) error = &ignored;
  NamedObject object;
  Place place;
  place.footer.lingers = static_cast<bool>(still_needed);
  if ((*error = Locate(kind, name, &place)) != kErrorSuccess) return object;
  if (disposition == OpenDisposition::kCreateOrOpen && size == 0) {
    *error = kErrorInvalidParameter;
    return object;
  }
  // A process has one record per object, whatever number of handles it opens on it.
  if ((object.held_ = AddHandle(place.path))) {
    *error = kErrorAlreadyExists;
    g_opened.fetch_add(1);
    return object;
  }
  // What holders that died left of this root goes at the root's first use in this process.
  if (FirstUseOfRoot(*place.root)) RemoveDeadObjects();
  HeldObject held;
  for (int round = 0; round < kRounds; ++round) {
    Step step;
    int fd = ::open(place.path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
      bool dead = false;
      step = Join(place, fd, disposition, still_needed, &held, &dead, error);
      if (held.fd < 0) ::close(fd);
    } else if (errno == ENOENT) {
      if (disposition == OpenDisposition::kOpenExisting) {
        *error = kErrorFileNotFound;
        return object;
      }
      if (kind == ObjectKind::kFileMapping && place.footer.session == 0 && !IsElevated()) {
        *error = kErrorAccessDenied;  // creating a global mapping takes elevation
        return object;
      }
      step = Create(place, size, init, &held, error);
    } else {
      if (errno == EACCES) ReportObjectProblem("named objects: " + place.path + " of " + place.footer.name +
                                               " cannot be opened by this account; not used");
      *error = LastError();
      return object;
    }
    if (step == Step::kDone) break;
  }
  if (held.fd < 0) {
    if (*error == kErrorSuccess || *error == kErrorAlreadyExists) *error = kErrorBusy;
    return object;
  }
  held.still_needed = still_needed;
  bool another_first = false;
  object.held_ = AddHeldObject(std::move(held), &another_first);
  if (another_first) *error = kErrorAlreadyExists;
  g_opened.fetch_add(1);
  return object;
}

bool NamedObject::Exists(ObjectKind kind, WStringView name) {
  Place place;
  if (Locate(kind, name, &place) != kErrorSuccess) return false;
  if (HoldsObject(place.path)) {
    g_opened.fetch_add(1);
    return true;
  }
  int fd = ::open(place.path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  // Held means some description keeps a lock on it: a holder's, or one deciding about it right now.
  struct stat st;
  const bool held = ::fstat(fd, &st) == 0 && st.st_nlink > 0 && IsObjectFileOf(*place.root, place.path, st) &&
                    FileLockedByOthers(fd);
  ::close(fd);
  if (held) g_opened.fetch_add(1);
  return held;
}

bool NamedObject::only_handle() const { return held_ && OnlyHandle(held_); }

void NamedObject::Close(bool unmap) {
  if (!held_) return;
  ReleaseHandle(std::exchange(held_, nullptr), unmap);
}

std::string SharedMemoryPrefix() {
  uint32_t error = 0;
  auto root = CurrentObjectRoot(&error);
  return root ? root->prefix : std::string();
}

}  // namespace platform
