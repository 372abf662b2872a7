// The desktop user: the account that a process with root's rights runs the machine's programs as.
// The machine root is that user's simulated machine; whoever can change it, or the files in it that
// choose what runs (the machine's description, its settings, its registry, its trusted certificates),
// chooses the programs, so they run with that account's rights and never with root's.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/core/result.h"

namespace platform {

struct Account {
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;  // its supplementary groups
  std::string name;           // empty for an account without an entry in the user database
  std::string home;
};

// The one account other than root that can change the machine root, a folder or link on the way
// to it, or the files in it that choose programs; root when root alone can. Fails (5, with the
// places in the reason) when two accounts other than root can, or any account can.
Result<Account> DesktopUser();

}  // namespace platform
