/*
 * Launches the devserver program that lies next to the running executable, with every port set to
 * 0, and reads its first stdout line through a pipe. The child's pid is kept so the destructor can
 * stop it. The object owns that process, which is why copying is deleted. ready_line stays empty
 * unless Start saw the ready line.
 */
#include "tools/bench_support/devserver_process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

extern char** environ;

namespace bench {

namespace fs = std::filesystem;

// fs::canonical resolves the /proc/self/exe link and throws if it cannot.
fs::path SelfDir() { return fs::canonical("/proc/self/exe").parent_path(); }

bool DevserverProcess::Start(const fs::path& root, const std::vector<std::string>& extra) {
  int out[2];
  if (pipe(out) != 0) return false;
  const std::string program = (SelfDir() / "tessaro-devserver").string();
  std::vector<std::string> argv = {program,         "--root", root.string(), "--production-port", "0",
                                   "--test-port",   "0",      "--control-port", "0",
                                   "--packages-port", "0",    "--packages-tls-port", "0",
                                   "--analytics-port", "0", "--diagnosis-port", "0",
                                   "--diagnosis-test-port", "0"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  std::vector<char*> args;
  // These pointers stay valid only while `argv` lives, which covers the posix_spawn call.
  for (std::string& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  // The child's stdout becomes the pipe's write end, and the child drops the read end.
  posix_spawn_file_actions_addclose(&actions, out[0]);
  const bool spawned = posix_spawn(&pid_, program.c_str(), &actions, nullptr, args.data(), environ) == 0;
  posix_spawn_file_actions_destroy(&actions);
  // The parent closes its write end so that fgets sees end of file if the server exits without
  // printing.
  close(out[1]);
  if (!spawned) {
    close(out[0]);
    pid_ = -1;
    return false;
  }
  FILE* lines = fdopen(out[0], "r");
  char line[512] = {};
  // Only the first line is read, up to 511 bytes, and it must start with "ready"; the stored line
  // keeps its newline.
  const bool ready = fgets(line, sizeof line, lines) && std::string(line).rfind("ready", 0) == 0;
  // After this the pipe has no reader, so later writes by the server to its stdout go nowhere.
  fclose(lines);
  if (ready) ready_line_ = line;
  return ready;
}

DevserverProcess::~DevserverProcess() {
  // pid_ is still set when Start returned false because the line was not ready, so that server is
  // terminated too.
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
}

}  // namespace bench
