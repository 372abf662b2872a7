#include "tools/bench_startup/strace_count.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace bench {
namespace {

std::string Quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

bool IsOpenOf(const std::string& line, const char* file_name) {
  const bool open_call = line.find(" open(") != std::string::npos || line.find(" openat(") != std::string::npos ||
                         line.find(" openat2(") != std::string::npos;
  return open_call && line.find(std::string("/") + file_name + "\"") != std::string::npos;
}

}  // namespace

SyscallCount CountSyscalls(const std::string& record) {
  SyscallCount count;
  std::istringstream lines(record);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line.find("<... ") != std::string::npos || line.find(" --- ") != std::string::npos ||
        line.find(" +++ ") != std::string::npos) {
      continue;
    }
    ++count.calls;
    if (IsOpenOf(line, "machine.json")) ++count.machine_json_opens;
    if (IsOpenOf(line, "registry.db")) ++count.registry_db_opens;
  }
  return count;
}

bool TraceRun(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
              SyscallCount* count) {
  char record_path[] = "/tmp/bench-startup-strace-XXXXXX";
  int fd = ::mkstemp(record_path);
  if (fd < 0) return false;
  ::close(fd);
  std::string command = "env";
  for (const std::string& variable : environment) command += " " + Quoted(variable);
  command += " strace -f -qq -o " + Quoted(record_path);
  for (const std::string& arg : argv) command += " " + Quoted(arg);
  command += " >/dev/null 2>&1";
  const int status = std::system(command.c_str());
  std::ifstream in(record_path);
  std::stringstream record;
  record << in.rdbuf();
  ::unlink(record_path);
  if (status == -1 || record.str().empty()) return false;
  *count = CountSyscalls(record.str());
  return true;
}

bool EnsureStrace() {
  if (std::system("command -v strace >/dev/null 2>&1") == 0) return true;
  std::fprintf(stderr, "bench_startup: installing strace\n");
  const char* sudo = ::geteuid() == 0 ? "" : "sudo ";
  const std::string install = std::string(sudo) + "env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq strace";
  if (std::system(install.c_str()) != 0) return false;
  return std::system("command -v strace >/dev/null 2>&1") == 0;
}

}  // namespace bench
