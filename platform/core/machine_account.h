// The machine's account: the account whose simulated machine a machine root is. Whoever can change
// the machine root, a folder or link on the way to it, or the files in it that choose what runs
// (the machine's description, its settings, its registry, its trusted certificates) chooses the
// programs that run there, so that is the one account the machine's work may be done as. A process
// with root's rights decides it once, before it touches the machine, and becomes that account when
// it is not root (enter_machine_account.h); every other process works as its own account.
#pragma once

#include <sys/types.h>

#include <filesystem>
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
  std::string shell;
};

// "uid 65534 (nobody)".
std::string DescribeAccount(const Account& account);

// Root when root alone can change the machine root at `root` (an absolute host path), the way to it
// and its files that choose programs; the other account when one can. A root not there yet counts
// as the folder it would be made in, which must be one that no other account may add entries to.
// Fails with 5, naming the places, when two accounts other than root can, or a place on the way
// lets other accounts than its owner change it; with the error of a step that cannot be looked at.
Result<Account> MachineAccountOf(const std::filesystem::path& root);

// With root's rights, work for the machine (running its programs, its desktop tools) is done only
// in root's own machine: fails with 5, saying whose the machine is, anywhere else. Without root's
// rights there is nothing to check.
Result<> CheckRootsOwnMachine();

}  // namespace platform
