/*
 * Looks up drive table entries by letter and compares two machine readings by the description they
 * come from.
 */
#include "platform/core/machine.h"

#include "platform/core/machine_json.h"

namespace platform {

const MachineDrive* Machine::Drive(char16_t letter) const {
  // Only ASCII lower case is raised: 'c' becomes 'C'.
  if (letter >= u'a' && letter <= u'z') letter -= 32;
  const std::string name(1, static_cast<char>(letter));
  for (const MachineDrive& drive : drives) {
    if (drive.name == name) return &drive;
  }
  return nullptr;
}

bool SameDescription(const Machine& a, const Machine& b) {
  if (a.tables == b.tables) return true;
  return a.tables && b.tables && a.tables->description == b.tables->description;
}

}  // namespace platform
