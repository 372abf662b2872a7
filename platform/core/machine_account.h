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

struct MachineDecision {
  // The machine root as the kernel resolves it (what is there, with no link, "." or ".." left; what
  // is not there yet by name): the one path the run uses.
  std::filesystem::path root;
  uid_t account = 0;
  // Whether the trusted certificates were counted one by one. Their folder is listed only by root
  // in a machine that is root's but for them, or by the account whose machine it is but for them:
  // root opens nothing of another account's machine. Where they were not, that account decides
  // again once it is itself.
  bool whole = false;
};

// Decides whose machine the machine root `root` is (relative to the working folder), on the path it
// resolves to: root when root alone can change it, the way to it and its files that choose
// programs; the other account when one can. A root folder that accounts other than its owner may
// add entries to, sticky or not, is nobody's for sure; a root not there yet counts as the folder it
// would be made in, which must be such a folder too. Fails with 5, naming the places, when two
// accounts other than root can, or a place lets other accounts than its owner change it; with the
// error of a step that cannot be looked at.
Result<MachineDecision> DecideMachineAccount(const std::filesystem::path& root);

struct Account {
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;  // its supplementary groups
  std::string name;
  std::string home;
  std::string shell;
};

// The account's entry in the user database, its ids from there alone; fails with 5 where it has
// none.
Result<Account> LookUpAccount(uid_t uid);

// "uid 65534 (nobody)", or "uid 4242" for an account without an entry.
std::string DescribeAccount(uid_t uid);

// With root's rights, work for the machine (running its programs, its desktop tools, its named
// objects and windows) is done only in root's own machine: fails with 5, saying whose the machine
// is, anywhere else. Without root's rights there is nothing to check.
Result<> CheckRootsOwnMachine();

}  // namespace platform
