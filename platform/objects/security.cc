#include "platform/objects/security.h"

#include <sys/stat.h>

#include <cerrno>

#include "platform/core/machine_root.h"
#include "platform/core/win_error.h"

namespace platform {

uint32_t InitializeObjectSecurityDescriptor(SecurityDescriptor* descriptor) {
  struct stat st {};
  if (::stat(MachineRootDir().c_str(), &st) != 0) return WinErrorFromErrno(errno);
  *descriptor = {kSecurityDescriptorRevision, st.st_uid, st.st_gid, kObjectMode};
  return kErrorSuccess;
}

}  // namespace platform
