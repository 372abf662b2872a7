#include "platform/objects/named_object.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <utility>

#include "platform/core/machine_root.h"
#include "platform/core/problem_report.h"
#include "platform/core/process_env.h"
#include "platform/core/thread_info.h"
#include "platform/core/unique_fd.h"
#include "platform/core/unique_mapping.h"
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

Result<Place> Locate(ObjectKind kind, WStringView name) {
  if (name.empty()) return Result<>::Failure(kErrorInvalidParameter, "an object needs a name");
  std::string text = Utf16ToUtf8(name);
  std::string bare;
  bool global = false;
  if (text.starts_with(kGlobalPrefix)) {
    global = true;
    bare = text.substr(kGlobalPrefix.size());
  } else {
    bare = text.starts_with(kLocalPrefix) ? text.substr(kLocalPrefix.size()) : text;
  }
  if (bare.empty()) return Result<>::Failure(kErrorInvalidParameter, "an object needs a name: " + text);
  Place place;
  ASSIGN_OR_RETURN(place.root, CurrentObjectRoot());
  place.footer.kind = kind;
  place.footer.session = global ? 0 : MachineDescription()->session_id;
  place.footer.root = place.root->dir.string();
  place.footer.name = std::string(global ? kGlobalPrefix : kLocalPrefix) + bare;
  const std::string identity = std::string(ObjectKindName(kind)) + '\0' + std::to_string(place.footer.session) +
                               '\0' + bare;
  place.path = ShmPath(ObjectFileName(*place.root, identity));
  return place;
}

Result<> ErrnoFailure(const std::string& what) { return Result<>::Failure(WinErrorFromErrno(errno), what); }

HeldObject HeldFrom(const Place& place, UniqueFd fd, UniqueMapping memory, size_t size) {
  return {fd.release(), memory.release(), size, place.path, place.root, static_cast<pid_t>(CurrentProcessId()),
          {}, 1, false};
}

// Makes the object in an unnamed file and links it in under its name: no one sees it half made.
// False when another process linked its object first: that one is to be opened.
Result<bool> Create(const Place& place, uint64_t size, const NamedObject::Initializer& init, HeldObject* held) {
  ASSIGN_OR_RETURN(UnnamedObjectFile file, MakeUnnamedObjectFile(*place.root, size, place.footer));
  const size_t mapped = PageRound(size);
  if (init && !init(file.memory.data(), mapped)) {
    return Result<>::Failure(kErrorInvalidFunction, "cannot set up " + place.footer.name);
  }
  if (!TryLockFile(file.fd.get(), F_RDLCK)) return ErrnoFailure("lock " + place.path);
  if (!NameObjectFile(file.fd.get(), place.path)) {
    if (errno == EEXIST) return false;
    return ErrnoFailure("name " + place.path);
  }
  *held = HeldFrom(place, std::move(file.fd), std::move(file.memory), mapped);
  return true;
}

// With the file of the name open: joins its holders (true), or finds that nobody holds it or that it
// was removed meanwhile (false: another round).
Result<bool> Join(const Place& place, UniqueFd fd, OpenDisposition disposition,
                  const NamedObject::StillNeeded& still_needed, HeldObject* held) {
  struct stat st;
  bool dead = TryLockFile(fd.get(), F_WRLCK);
  // Without holders a file waits to be removed (its holders died) or was just let go by its last one;
  // otherwise the holders' lock is shared once no one decides about the object any more.
  if (!dead && !WaitLockFile(fd.get(), F_RDLCK)) return ErrnoFailure("lock " + place.path);
  if (::fstat(fd.get(), &st) != 0) return ErrnoFailure("look at " + place.path);
  if (st.st_nlink == 0) return false;  // removed meanwhile
  if (!IsObjectFileOf(*place.root, place.path, st)) {
    return Result<>::Failure(kErrorAccessDenied, place.path + " is not an object of this machine");
  }
  const size_t size = ObjectSizeOf(st);
  UniqueMapping memory;
  if (!dead || still_needed) {
    memory = UniqueMapping::MapShared(fd.get(), size);
    if (!memory.valid()) return ErrnoFailure("map " + place.path);
  }
  if (dead && still_needed && still_needed(memory.data(), size)) {
    dead = false;  // a message still waits in it: taken as it is
    TryLockFile(fd.get(), F_RDLCK);
  }
  if (dead) {
    ::unlink(place.path.c_str());
    if (disposition == OpenDisposition::kOpenExisting) return Result<>::Failure(kErrorFileNotFound);
    return false;
  }
  *held = HeldFrom(place, std::move(fd), std::move(memory), size);
  return true;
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

Result<NamedObject> NamedObject::Open(ObjectKind kind, WStringView name, OpenDisposition disposition,
                                      uint64_t size, const Initializer& init, const StillNeeded& still_needed) {
  ASSIGN_OR_RETURN(Place place, Locate(kind, name));
  place.footer.lingers = static_cast<bool>(still_needed);
  if (disposition == OpenDisposition::kCreateOrOpen && size == 0) {
    return Result<>::Failure(kErrorInvalidParameter, place.footer.name + " cannot be made with size 0");
  }
  NamedObject object;
  // A process has one record per object, whatever number of handles it opens on it.
  if ((object.held_ = AddHandle(place.path))) {
    g_opened.fetch_add(1);
    return {std::move(object), kErrorAlreadyExists};
  }
  // What holders that died left of this root goes at the root's first use in this process.
  if (FirstUseOfRoot(*place.root)) RemoveDeadObjects();
  HeldObject held;
  uint32_t found = kErrorSuccess;  // 183 when a live object was joined
  for (int round = 0; held.fd < 0; ++round) {
    if (round == kRounds) return Result<>::Failure(kErrorBusy, place.footer.name + " keeps changing hands");
    UniqueFd fd(::open(place.path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
    if (fd.valid()) {
      found = kErrorAlreadyExists;
      RETURN_IF_FAILED(Join(place, std::move(fd), disposition, still_needed, &held));
    } else if (errno == ENOENT) {
      if (disposition == OpenDisposition::kOpenExisting) return Result<>::Failure(kErrorFileNotFound);
      if (kind == ObjectKind::kFileMapping && place.footer.session == 0 && !IsElevated()) {
        return Result<>::Failure(kErrorAccessDenied, "creating a global mapping takes elevation");
      }
      found = kErrorSuccess;
      RETURN_IF_FAILED(Create(place, size, init, &held));
    } else {
      if (errno == EACCES) {
        ReportProblem("named objects: " + place.path + " of " + place.footer.name +
                      " cannot be opened by this account; not used");
      }
      return ErrnoFailure("open " + place.path);
    }
  }
  held.still_needed = still_needed;
  bool another_first = false;
  object.held_ = AddHeldObject(std::move(held), &another_first);
  if (another_first) found = kErrorAlreadyExists;
  g_opened.fetch_add(1);
  return {std::move(object), found};
}

bool NamedObject::Exists(ObjectKind kind, WStringView name) {
  Result<Place> located = Locate(kind, name);
  if (!located.ok()) return false;
  const Place& place = *located;
  if (HoldsObject(place.path)) {
    g_opened.fetch_add(1);
    return true;
  }
  const UniqueFd fd(::open(place.path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return false;
  // Held means some description keeps a lock on it: a holder's, or one deciding about it right now.
  struct stat st;
  const bool held = ::fstat(fd.get(), &st) == 0 && st.st_nlink > 0 &&
                    IsObjectFileOf(*place.root, place.path, st) && FileLockedByOthers(fd.get());
  if (held) g_opened.fetch_add(1);
  return held;
}

bool NamedObject::only_handle() const { return held_ && OnlyHandle(held_); }

void NamedObject::Close(bool unmap) {
  if (!held_) return;
  ReleaseHandle(std::exchange(held_, nullptr), unmap);
}

std::string SharedMemoryPrefix() {
  Result<std::shared_ptr<const ObjectRoot>> root = CurrentObjectRoot();
  return root.ok() ? (*root)->prefix : std::string();
}

}  // namespace platform
