/*
 * Reads strace's output text line by line and counts the recorded system calls, with separate
 * tallies of opens of two file names. It also builds the strace command that writes such a record
 * and makes sure strace is on PATH. EnsureStrace is the check to run before launching the command
 * that StraceCommand returns.
 */
#include "tools/bench_startup/strace_count.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>

namespace bench {
namespace {

// A match needs an open-family call and the quoted path ending in "/NAME". For example,
// "/x/machine.json" counts, but a bare "machine.json" or "/x/machine.json.bak" does not.
bool IsOpenOf(const std::string& line, const char* file_name) {
  const bool open_call = line.find(" open(") != std::string::npos || line.find(" openat(") != std::string::npos ||
                         line.find(" openat2(") != std::string::npos;
  return open_call && line.find(std::string("/") + file_name + "\"") != std::string::npos;
}

}  // namespace

SyscallCount CountSyscalls(const std::string& record, const std::string& until) {
  SyscallCount count;
  std::istringstream lines(record);
  for (std::string line; std::getline(lines, line);) {
    // Resumed halves, signal lines and exit lines are skipped, so an interrupted call is counted
    // only at its unfinished line.
    if (line.empty() || line.find("<... ") != std::string::npos || line.find(" --- ") != std::string::npos ||
        line.find(" +++ ") != std::string::npos) {
      continue;
    }
    ++count.calls;
    if (IsOpenOf(line, "machine.json")) ++count.machine_json_opens;
    if (IsOpenOf(line, "registry.db")) ++count.registry_db_opens;
    // The break comes after counting, so the line holding `until` is included; an empty `until`
    // counts the whole record.
    if (!until.empty() && line.find(until) != std::string::npos) break;
  }
  return count;
}

std::vector<std::string> StraceCommand(const std::vector<std::string>& argv, const std::string& record_path) {
  // -s 128 truncates printed strings, so a longer path or `until` text may not appear whole in the
  // record.
  std::vector<std::string> command = {"strace", "-f", "-qq", "-s", "128", "-o", record_path};
  command.insert(command.end(), argv.begin(), argv.end());
  return command;
}

bool EnsureStrace() {
  if (std::system("command -v strace >/dev/null 2>&1") == 0) return true;
  std::fprintf(stderr, "bench_startup: installing strace\n");
  // Root runs apt-get directly; any other user goes through sudo.
  const char* sudo = ::geteuid() == 0 ? "" : "sudo ";
  const std::string install = std::string(sudo) + "env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq strace";
  if (std::system(install.c_str()) != 0) return false;
  // A successful install is checked again, because strace has to be found on PATH.
  return std::system("command -v strace >/dev/null 2>&1") == 0;
}

}  // namespace bench
