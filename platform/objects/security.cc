/*
 * Fills a security descriptor with the process's effective uid and gid and the fixed 0600 object
 * mode.
 */
#include "platform/objects/security.h"

#include <unistd.h>

#include "platform/core/win_error.h"

namespace platform {

uint32_t InitializeObjectSecurityDescriptor(SecurityDescriptor* descriptor) {
  *descriptor = {kSecurityDescriptorRevision, ::geteuid(), ::getegid(), kObjectMode};
  return kErrorSuccess;
}

}  // namespace platform
