// Lets a program through the firewall while it runs: a named allow rule for it, added (or repaired
// in place) at start-up and removed at shutdown. Failures are not reported: without the rule the
// program runs on.
#pragma once

#include "platform/core/wide_text.h"

namespace impl {

class FirewallRules {
 public:
  // An enabled inbound allow rule `name` for `program_path`, every profile. A rule of that name is
  // pointed at the program and enabled; if that cannot be done it is replaced.
  static void AddRule(platform::WStringView name, platform::WStringView program_path);
  // Removes the rule `name`, if there is one.
  static void RemoveRule(platform::WStringView name);
};

}  // namespace impl
