// Security descriptors for the machine's named objects. The machine has one access rule for them:
// the machine's account (machine_account.h), which this process works as, may open them, nobody
// else (mode 0600). A descriptor states that rule; it is what "every account may open" becomes
// here.
#pragma once

#include <cstdint>

namespace platform {

struct SecurityDescriptor {
  uint32_t revision = 0;
  uint32_t owner_uid = 0;
  uint32_t owner_gid = 0;
  uint32_t mode = 0;
};

struct SecurityAttributes {
  uint32_t length = 0;
  const SecurityDescriptor* descriptor = nullptr;
  bool inherit_handle = false;
};

constexpr uint32_t kSecurityDescriptorRevision = 1;
constexpr uint32_t kSecurityAttributesLength = 24;  // what the Windows record measures
constexpr uint32_t kObjectMode = 0600;

// InitializeSecurityDescriptor with the objects' rule; 0, as the rule is always known.
uint32_t InitializeObjectSecurityDescriptor(SecurityDescriptor* descriptor);

}  // namespace platform
