#include "platform/process/own_session_keyring.h"

#include <fcntl.h>
#include <linux/keyctl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/core/small_file.h"
#include "platform/core/unique_fd.h"
#include "platform/core/win_error.h"

namespace platform {
namespace {

// 1 where `name` is there in the folder `at`, 0 where it is not, -1 where that cannot be told.
int There(int at, const char* name) {
  struct stat st {};
  if (::fstatat(at, name, &st, AT_SYMLINK_NOFOLLOW) == 0) return 1;
  return errno == ENOENT ? 0 : -1;
}

// Whether the status `text` has the field `name` (as "Seccomp:\t0"), and it reads 0.
bool FieldIsZero(std::string_view text, std::string_view name) {
  for (size_t at = 0; at < text.size();) {
    const size_t end = std::min(text.find('\n', at), text.size());
    std::string_view line = text.substr(at, end - at);
    at = end + 1;
    if (!line.starts_with(name) || line.substr(name.size(), 1) != ":") continue;
    line.remove_prefix(name.size() + 1);
    const size_t value = line.find_first_not_of(" \t");
    return value != std::string_view::npos && line.substr(value) == "0";
  }
  return false;
}

// Whether `serial` is a keyring of `account`'s, as the kernel describes it: "type;uid;gid;perm;name".
bool KeyringOf(int32_t serial, uid_t account) {
  char description[256] = {};
  const long length = ::syscall(SYS_keyctl, KEYCTL_DESCRIBE, serial, description, sizeof description - 1);
  if (length <= 0) return false;
  return std::string_view(description).starts_with("keyring;" + std::to_string(account) + ";");
}

Result<> Refused(const std::string& why) {
  return Result<>::Failure(kErrorAccessDenied, why + ", so root's could stay with the run");
}

}  // namespace

int32_t SessionKeyringSerial() {
  const long serial = ::syscall(SYS_keyctl, KEYCTL_GET_KEYRING_ID, KEY_SPEC_SESSION_KEYRING, 0);
  return serial > 0 ? static_cast<int32_t>(serial) : 0;
}

Result<> JoinOwnSessionKeyring(uid_t account, int32_t roots) {
  const long joined = ::syscall(SYS_keyctl, KEYCTL_JOIN_SESSION_KEYRING, nullptr);
  if (joined < 0) {
    const int err = errno;
    if (err == ENOSYS && KernelWithoutKeys()) return {};
    return Refused(std::string("no session keyring of its own can be joined (") + std::strerror(err) + ")");
  }
  // A filter, or the supervisor it hands the call to, may answer a call it never let through.
  if (joined == 0 || joined == roots || SessionKeyringSerial() != joined ||
      !KeyringOf(static_cast<int32_t>(joined), account)) {
    return Refused("the session keyring it joined is not a new one of its own");
  }
  return {};
}

bool KernelWithoutKeys(const std::filesystem::path& proc) {
  const UniqueFd opened(::open(proc.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  struct statfs filesystem {};
  return opened.valid() && ::fstatfs(opened.get(), &filesystem) == 0 && filesystem.f_type == PROC_SUPER_MAGIC &&
         ShowsAKernelWithoutKeys(opened.get());
}

bool ShowsAKernelWithoutKeys(int proc) {
  for (const char* system : {"version", "meminfo", "sys/kernel"}) {
    if (There(proc, system) != 1) return false;
  }
  for (const char* keys : {"keys", "key-users", "sys/kernel/keys"}) {
    if (There(proc, keys) != 0) return false;
  }
  // The kernel's report of this thread.
  const std::string status = ReadSmallFile(proc, "thread-self/status").value_or("");
  return FieldIsZero(status, "Seccomp") && FieldIsZero(status, "TracerPid");
}

}  // namespace platform
