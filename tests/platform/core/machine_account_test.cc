// Whose machine a machine root is. With root's rights the root is resolved once, as the kernel
// resolves it, and decided on there: a link of root's that leads into another account's folder
// makes the machine that account's, whatever the lexical path says. Every place on the way and
// every file in the root that chooses programs counts, the registry's journals and what each
// trusted certificate leads to included.
#include "platform/core/machine_account.h"

#include <gtest/gtest.h>
#include <grp.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/core/machine_root.h"
#include "platform/core/win_error.h"
#include "tests/support/child_process.h"
#include "tests/support/removed_at_end.h"
#include "tests/support/scoped_env.h"

namespace machine_account_test {
namespace {

namespace fs = std::filesystem;
using testing_support::ChildProcess;

constexpr uid_t kUser = 65534;      // the account whose machine it may be
constexpr uid_t kStranger = 65533;  // yet another account
constexpr uid_t kNoEntry = 4242;    // an account the user database does not know

bool HasRootsRights() { return ::geteuid() == 0; }

fs::path MadeScratchFolder() {
  std::string pattern = "/tmp/tessaro-account-XXXXXX";
  EXPECT_NE(::mkdtemp(pattern.data()), nullptr);
  EXPECT_EQ(::chmod(pattern.c_str(), 0755), 0);  // the other accounts decide from inside too
  return pattern;
}

// A folder of root's that every account may look into, with places below it handed to accounts;
// removed at the end.
class Scratch {
 public:
  Scratch() : folder_(MadeScratchFolder()) {}

  const fs::path& dir() const { return folder_.path(); }

  fs::path Folder(const fs::path& relative, mode_t mode = 0755, uid_t owner = 0) const {
    const fs::path path = dir() / relative;
    fs::create_directories(path);
    Hand(path, owner);
    EXPECT_EQ(::chmod(path.c_str(), mode), 0) << path;
    return path;
  }
  fs::path File(const fs::path& relative, uid_t owner = 0) const {
    const fs::path path = dir() / relative;
    std::ofstream(path) << "{}";
    EXPECT_EQ(::chmod(path.c_str(), 0644), 0) << path;
    Hand(path, owner);
    return path;
  }
  fs::path Link(const fs::path& relative, const fs::path& target, uid_t owner = 0) const {
    const fs::path path = dir() / relative;
    fs::create_symlink(target, path);
    Hand(path, owner);
    return path;
  }
  static void Hand(const fs::path& path, uid_t owner) { EXPECT_EQ(::lchown(path.c_str(), owner, owner), 0) << path; }

  // A machine root at "m" whose folder and certificates folder are `owner`'s and whose files that
  // choose programs, and one certificate, are root's.
  fs::path Machine(uid_t owner = 0) const {
    const fs::path root = Folder("m", 0755, owner);
    for (const char* name : {"machine.json", "settings.json", "registry.db"}) File(fs::path("m") / name);
    Folder("m/certificates", 0755, owner);
    File("m/certificates/ca.pem");
    return root;
  }

 private:
  testing_support::RemovedAtEnd folder_;
};

// What a decision came to, in this process or in a child that became another account.
struct Decided {
  uint32_t error = 0;  // 0: decided
  std::string text;    // why not
  std::string root;
  uid_t account = 0;
  bool whole = false;
};

Decided DecidedOf(const platform::Result<platform::MachineDecision>& decision) {
  if (!decision.ok()) return {decision.error(), decision.Text()};
  return {0, {}, decision->root.string(), decision->account, decision->whole};
}

Decided DecideAs(uid_t as, const fs::path& named) {
  if (as == 0) return DecidedOf(platform::DecideMachineAccount(named));
  auto child = ChildProcess::Fork([&](int out) {
    if (!testing_support::DropToAccount(as)) return 1;
    const Decided decided = DecidedOf(platform::DecideMachineAccount(named));
    for (const std::string& line : {std::to_string(decided.error), decided.text, decided.root,
                                    std::to_string(decided.account), std::string(decided.whole ? "1" : "0")}) {
      testing_support::WriteLine(out, line);
    }
    return 0;
  });
  std::string lines[5];
  for (std::string& line : lines) {
    if (!child || !child->ReadLine(&line)) {
      ADD_FAILURE() << "no decision came from the child as uid " << as;
      return {UINT32_MAX, "no decision"};
    }
  }
  EXPECT_EQ(child->Wait(), 0);
  return {static_cast<uint32_t>(std::stoul(lines[0])), lines[1], lines[2], static_cast<uid_t>(std::stoul(lines[3])),
          lines[4] == "1"};
}

std::optional<std::string> KernelsPath(const fs::path& named) {
  char resolved[PATH_MAX];
  if (::realpath(named.c_str(), resolved) == nullptr) return std::nullopt;
  return std::string(resolved);
}

// Works in another folder for the object's life.
class WorkingIn {
 public:
  explicit WorkingIn(const fs::path& folder) : before_(fs::current_path()) { fs::current_path(folder); }
  ~WorkingIn() { fs::current_path(before_); }
  WorkingIn(const WorkingIn&) = delete;
  WorkingIn& operator=(const WorkingIn&) = delete;

 private:
  fs::path before_;
};

TEST(MachineRootResolution, IsWhereTheKernelLeadsAndByNameWhereNothingIsYet) {
  if (!HasRootsRights()) GTEST_SKIP() << "needs root's rights to hand places to other accounts";
  struct Case {
    const char* what;
    // Gives the name of the machine root and the place it leads to, below the scratch folder.
    std::function<std::pair<fs::path, fs::path>(const Scratch&)> arrange;
  } cases[] = {
      {"a plain path",
       [](const Scratch& s) {
         return std::pair{s.Folder("m"), s.dir() / "m"};
       }},
      {"\".\" steps, a doubled and a trailing \"/\"",
       [](const Scratch& s) {
         s.Folder("m");
         return std::pair{fs::path(s.dir().string() + "/.//m/./"), s.dir() / "m"};
       }},
      {"root's link into the account's folder, then \"..\"",
       [](const Scratch& s) {
         s.Machine();  // where the lexical path would lead: root's own machine
         s.Folder("users", 0755, kUser);
         s.Folder("users/inner", 0755, kUser);
         s.Folder("users/machine", 0755, kUser);
         s.Link("L", s.dir() / "users" / "inner");
         return std::pair{s.dir() / "L" / ".." / "machine", s.dir() / "users" / "machine"};
       }},
      {"a relative path, from the working folder",
       [](const Scratch& s) {
         s.Folder("m");
         s.Folder("n");
         return std::pair{fs::path("m/../n/."), s.dir() / "n"};
       }},
      {"nothing yet below a folder that is there",
       [](const Scratch& s) {
         s.Folder("a");
         return std::pair{s.dir() / "a" / "missing" / "x", s.dir() / "a" / "missing" / "x"};
       }},
      {"a step that is not there, then \"..\"",
       [](const Scratch& s) {
         s.Folder("m");
         return std::pair{s.dir() / "missing" / ".." / "m", s.dir() / "m"};
       }},
      {"a link leading nowhere",
       [](const Scratch& s) {
         s.Folder("a");
         return std::pair{s.Link("dangling", s.dir() / "a" / "later"), s.dir() / "a" / "later"};
       }},
      {"a relative link leading nowhere, through a link",
       [](const Scratch& s) {
         s.Folder("a");
         s.Link("to-a", "a");
         return std::pair{s.Link("dangling", "to-a/later"), s.dir() / "a" / "later"};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Scratch scratch;
    const WorkingIn working(scratch.dir());
    const auto [named, leads] = c.arrange(scratch);
    const Decided decided = DecideAs(0, named);
    ASSERT_EQ(decided.error, 0u) << decided.text;
    EXPECT_EQ(decided.root, leads.string());
    // Where the kernel resolves the whole name (not past a step that is not there), it agrees.
    if (const std::optional<std::string> kernels = KernelsPath(named)) {
      EXPECT_EQ(*kernels, leads.string()) << "the kernel leads elsewhere";
    }
  }
}

// A machine of root's with one place of another account's is that account's; root leaves the
// certificates of another account's machine to that account, which lists them once it is itself.
TEST(MachineAccountDecision, IsTheOneAccountBesidesRootThatCanChangeTheMachine) {
  if (!HasRootsRights()) GTEST_SKIP() << "needs root's rights and two other accounts";
  struct Case {
    const char* what;
    uid_t as;                                         // who decides
    std::function<fs::path(const Scratch&)> arrange;  // gives the machine root
    uid_t account;
    bool whole;
  } cases[] = {
      {"root's machine, all of it root's", 0, [](const Scratch& s) { return s.Machine(); }, 0, true},
      {"nothing yet, in root's folder", 0, [](const Scratch& s) { return s.dir() / "m"; }, 0, true},
      {"the account's machine decided by root, which leaves its certificates to it", 0,
       [](const Scratch& s) { return s.Machine(kUser); }, kUser, false},
      {"the account's machine decided by the account", kUser, [](const Scratch& s) { return s.Machine(kUser); }, kUser,
       true},
      {"root's machine in a folder of the account's", 0,
       [](const Scratch& s) {
         s.Folder("users", 0755, kUser);
         return s.Folder("users/m");
       },
       kUser, false},
      {"the registry's write-ahead log is the account's", 0,
       [](const Scratch& s) {
         const fs::path root = s.Machine();
         s.File("m/registry.db-wal", kUser);
         return root;
       },
       kUser, false},
      {"the registry's shared index is the account's", 0,
       [](const Scratch& s) {
         const fs::path root = s.Machine();
         s.File("m/registry.db-shm", kUser);
         return root;
       },
       kUser, false},
      {"the registry's journal is the account's", 0,
       [](const Scratch& s) {
         const fs::path root = s.Machine();
         s.File("m/registry.db-journal", kUser);
         return root;
       },
       kUser, false},
      {"a certificate link of root's leading to the account's file", 0,
       [](const Scratch& s) {
         const fs::path root = s.Machine();
         s.Link("m/certificates/link.pem", s.File("theirs.pem", kUser));
         return root;
       },
       kUser, true},
      {"a certificate link leading nowhere, where only root may make it", 0,
       [](const Scratch& s) {
         const fs::path root = s.Machine();
         s.Link("m/certificates/gone.pem", s.dir() / "gone.pem");
         return root;
       },
       0, true},
      {"another account's certificate in the account's machine, decided by root", 0,
       [](const Scratch& s) {
         const fs::path root = s.Machine(kUser);
         s.File("m/certificates/other.pem", kStranger);
         return root;
       },
       kUser, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Scratch scratch;
    const Decided decided = DecideAs(c.as, c.arrange(scratch));
    ASSERT_EQ(decided.error, 0u) << decided.text;
    EXPECT_EQ(decided.account, c.account);
    EXPECT_EQ(decided.whole, c.whole);
  }
}

// Where two accounts besides root can change the machine, a place lets accounts other than its
// owner change it or make it, or the certificates cannot be listed, the machine is nobody's for
// sure: refused (5), naming the places.
TEST(MachineAccountDecision, IsRefusedWhereItIsNobodysForSure) {
  if (!HasRootsRights()) GTEST_SKIP() << "needs root's rights and two other accounts";
  struct Case {
    const char* what;
    uid_t as;                                         // who decides
    std::function<fs::path(const Scratch&)> arrange;  // gives the machine root
    std::vector<std::string> named;                   // what the failure names, below the scratch folder
  } cases[] = {
      {"a root folder anyone may add to, sticky, with every file there",
       0,
       [](const Scratch& s) {
         // Nothing is missing: no file that is not there yet may be made by another account instead.
         const fs::path root = s.Machine();
         for (const char* name : {"registry.db-wal", "registry.db-shm", "registry.db-journal"})
           s.File(fs::path("m") / name);
         return s.Folder("m", 01777);
       },
       {"m"}},
      {"a root folder its group may add to", 0, [](const Scratch& s) { return s.Folder("m", 0775); }, {"m"}},
      {"a folder on the way its group may change",
       0,
       [](const Scratch& s) {
         s.Folder("open", 0775);
         return s.Folder("open/m");
       },
       {"open"}},
      {"nothing yet, in a sticky folder anyone may add to",
       0,
       [](const Scratch& s) { return s.Folder("open", 01777) / "m"; },
       {"open/m", "open"}},
      {"nothing yet, in a folder its group may add to",
       0,
       [](const Scratch& s) { return s.Folder("open", 0775) / "m"; },
       {"open"}},
      {"nothing yet, directly in /tmp",
       0,
       [](const Scratch& s) { return fs::path(s.dir().string() + "-never-made"); },
       {}},
      {"a certificate link leading nowhere, where anyone may make it",
       0,
       [](const Scratch& s) {
         const fs::path root = s.Machine();
         s.Link("m/certificates/gone.pem", s.Folder("open", 01777) / "gone.pem");
         return root;
       },
       {"open/gone.pem"}},
      {"another account's certificate in the account's machine, decided by the account",
       kUser,
       [](const Scratch& s) {
         const fs::path root = s.Machine(kUser);
         s.File("m/certificates/other.pem", kStranger);
         return root;
       },
       {"m (uid 65534)", "m/certificates/other.pem (uid 65533)"}},
      {"certificates the account may not list, decided by the account",
       kUser,
       [](const Scratch& s) {
         const fs::path root = s.Machine(kUser);
         s.Folder("m/certificates", 0, kUser);
         return root;
       },
       {"m/certificates"}},
      {"the account's machine whose description another account owns",
       0,
       [](const Scratch& s) {
         const fs::path root = s.Machine(kUser);
         Scratch::Hand(root / "machine.json", kStranger);
         return root;
       },
       {"m (uid 65534)", "m/machine.json (uid 65533)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Scratch scratch;
    const Decided decided = DecideAs(c.as, c.arrange(scratch));
    EXPECT_EQ(decided.error, platform::kErrorAccessDenied) << "decided uid " << decided.account << " " << decided.text;
    for (const std::string& place : c.named) {
      EXPECT_NE(decided.text.find((scratch.dir() / place).string()), std::string::npos)
          << "the failure does not name " << place << ": " << decided.text;
    }
  }
}

TEST(LookUpAccount, TakesTheAccountFromItsEntryAlone) {
  const passwd* entry = ::getpwuid(kUser);
  if (entry == nullptr || std::string(entry->pw_name) != "nobody") GTEST_SKIP() << "uid 65534 is not nobody here";
  const std::string name = entry->pw_name;
  const gid_t gid = entry->pw_gid;
  const std::string home = entry->pw_dir;
  const std::string shell = entry->pw_shell;
  // Its own group and every group that names it as a member.
  std::set<gid_t> groups{gid};
  ::setgrent();
  while (const group* g = ::getgrent()) {
    for (char** member = g->gr_mem; *member != nullptr; ++member) {
      if (name == *member) groups.insert(g->gr_gid);
    }
  }
  ::endgrent();

  const platform::Result<platform::Account> account = platform::LookUpAccount(kUser);
  ASSERT_TRUE(account.ok()) << account.Text();
  EXPECT_EQ(account->uid, kUser);
  EXPECT_EQ(account->name, "nobody");
  EXPECT_EQ(account->gid, gid);
  EXPECT_EQ(account->home, home);
  EXPECT_EQ(account->shell, shell);
  EXPECT_EQ(std::set<gid_t>(account->groups.begin(), account->groups.end()), groups);
  EXPECT_EQ(platform::DescribeAccount(kUser), "uid 65534 (nobody)");

  if (::getpwuid(kNoEntry) != nullptr) GTEST_SKIP() << "uid 4242 has an entry here";
  const platform::Result<platform::Account> unknown = platform::LookUpAccount(kNoEntry);
  ASSERT_FALSE(unknown.ok()) << "an account without an entry was taken as " << unknown->name;
  EXPECT_EQ(unknown.error(), platform::kErrorAccessDenied);
  EXPECT_NE(unknown.context().find("has no entry"), std::string::npos) << unknown.Text();
  EXPECT_EQ(platform::DescribeAccount(kNoEntry), "uid 4242");
}

// The check judges the root where it leads: a lexical path to root's own machine that leads through
// root's link into the account's folder names the account's machine.
TEST(CheckRootsOwnMachine, JudgesTheMachineTheRootLeadsTo) {
  if (!HasRootsRights()) GTEST_SKIP() << "needs root's rights to hand places to another account";
  const Scratch scratch;
  scratch.Folder("machine");
  scratch.Folder("users", 0755, kUser);
  scratch.Folder("users/inner", 0755, kUser);
  scratch.Folder("users/machine", 0755, kUser);
  scratch.Link("L", scratch.dir() / "users" / "inner");
  {
    const testing_support::ScopedEnv named(platform::kMachineRootEnv,
                                           (scratch.dir() / "L" / ".." / "machine").string());
    const platform::Result<> checked = platform::CheckRootsOwnMachine();
    ASSERT_FALSE(checked.ok()) << "root worked in the account's machine";
    EXPECT_EQ(checked.error(), platform::kErrorAccessDenied);
    EXPECT_NE(checked.context().find((scratch.dir() / "users" / "machine").string()), std::string::npos)
        << checked.Text();
    EXPECT_NE(checked.context().find("uid 65534"), std::string::npos) << checked.Text();
  }
  {
    const testing_support::ScopedEnv named(platform::kMachineRootEnv, (scratch.dir() / "machine").string());
    const platform::Result<> checked = platform::CheckRootsOwnMachine();
    EXPECT_TRUE(checked.ok()) << checked.Text();
  }
}

}  // namespace
}  // namespace machine_account_test
