// The environment root gives a run it starts as another account: what a login keeps and our
// programs' own settings, nothing of root's that could lead a program (its search path, preloaded
// libraries, tokens, runtime folder, home), and the account's own entry.
#include "platform/process/login_environment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace login_environment_test {
namespace {

// Sorting both sides makes the check ignore the order LoginEnvironment emits entries in, while a
// doubled entry still shows as a mismatch.
std::vector<std::string> Sorted(std::vector<std::string> entries) {
  std::sort(entries.begin(), entries.end());
  return entries;
}

// The account whose name, home and shell the expected lists take for USER, LOGNAME, HOME and
// SHELL.
const platform::Account kAccount{65534, 65534, {65534}, "nobody", "/nonexistent", "/usr/sbin/nologin"};

TEST(LoginEnvironment, KeepsOnlyWhatALoginKeepsWithTheAccountsOwnEntry) {
  // This is root's environment as a null-terminated list. The terminal, locale, time zone, display
  // and the two TESSARO_ marks other than the sysroot come through; the token, runtime folder,
  // PWD, LD_PRELOAD, PATH, HOME, USER, SHELL and the inherited TESSARO_SYSROOT do not.
  const char* const inherited[] = {
      "TERM=xterm-256color",
      "LANG=de_DE.UTF-8",
      "LC_ALL=C.UTF-8",
      "LC_TIME=en_GB.UTF-8",
      "TZ",  // no value: no entry at all
      "TZ=Europe/Berlin",
      "DISPLAY=:5",
      "ROOTS_TOKEN=secret",
      "XDG_RUNTIME_DIR=/run/user/0",
      "PWD=/root",
      "LD_PRELOAD=/tmp/theirs.so",
      "PATH=/home/x/bin",
      "TESSARO_SYSROOT=/root/machine",
      "TESSARO_EXE_PATH=/opt/tessaro/setup.exe",
      "TESSARO_NOT_ELEVATED=1",
      "HOME=/root",
      "USER=root",
      "SHELL=/bin/bash",
      nullptr,
  };
  // A mark replaces any entry of its name, inherited or the account's, as TERM=dumb does. It is
  // added when none is left, and a value holding a second '=' must come through whole.
  struct Case {
    const char* what;
    const char* const* inherited;
    std::vector<std::string> marks;
    std::vector<std::string> expected;
  } cases[] = {
      {"an inherited environment, with marks",
       inherited,
       {"TESSARO_SYSROOT=/tmp/resolved=root", "TERM=dumb"},
       {"TERM=dumb", "LANG=de_DE.UTF-8", "LC_ALL=C.UTF-8", "LC_TIME=en_GB.UTF-8", "TZ=Europe/Berlin", "DISPLAY=:5",
        "TESSARO_EXE_PATH=/opt/tessaro/setup.exe", "TESSARO_NOT_ELEVATED=1",
        std::string("PATH=") + platform::kSystemSearchPath, "HOME=/nonexistent", "USER=nobody", "LOGNAME=nobody",
        "SHELL=/usr/sbin/nologin", "TESSARO_SYSROOT=/tmp/resolved=root"}},
      {"an inherited environment, no marks",
       inherited,
       {},
       {"TERM=xterm-256color", "LANG=de_DE.UTF-8", "LC_ALL=C.UTF-8", "LC_TIME=en_GB.UTF-8", "TZ=Europe/Berlin",
        "DISPLAY=:5", "TESSARO_EXE_PATH=/opt/tessaro/setup.exe", "TESSARO_NOT_ELEVATED=1",
        std::string("PATH=") + platform::kSystemSearchPath, "HOME=/nonexistent", "USER=nobody", "LOGNAME=nobody",
        "SHELL=/usr/sbin/nologin"}},
      {"nothing inherited, a mark in place of the account's home",
       nullptr,
       {"HOME=/elsewhere"},
       {std::string("PATH=") + platform::kSystemSearchPath, "HOME=/elsewhere", "USER=nobody", "LOGNAME=nobody",
        "SHELL=/usr/sbin/nologin"}},
  };
  for (const Case& c : cases) {
    // With nothing inherited (a null list), only PATH and the account's entries remain, and the
    // HOME mark takes the place of the account's home.
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Sorted(platform::LoginEnvironment(c.inherited, kAccount, c.marks)), Sorted(c.expected));
  }
}

}  // namespace
}  // namespace login_environment_test
