#include "platform/process/own_session_keyring.h"

#include <linux/keyctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/core/win_error.h"

namespace platform {
namespace {

// 1 where `path` is there, 0 where it is not, -1 where that cannot be told.
int There(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) return 1;
  return errno == ENOENT ? 0 : -1;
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
  // A filter may answer a call it never let through.
  if (joined == 0 || joined == roots || SessionKeyringSerial() != joined ||
      !KeyringOf(static_cast<int32_t>(joined), account)) {
    return Refused("the session keyring it joined is not a new one of its own");
  }
  return {};
}

bool KernelWithoutKeys(const std::filesystem::path& proc) {
  if (There(proc / "self") != 1) return false;
  for (const char* shown : {"keys", "key-users", "sys/kernel/keys"}) {
    if (There(proc / shown) != 0) return false;
  }
  return true;
}

}  // namespace platform
