// A stand-in program for tests. It records how it was started (argv, working folder, the "not
// elevated" mark, descriptors it inherited) into the file TESSARO_CHILD_REPORT names, then sleeps
// TESSARO_CHILD_SLEEP_MS, then raises TESSARO_CHILD_SIGNAL or exits with TESSARO_CHILD_EXIT.
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

namespace {

long EnvNumber(const char* name, long fallback) {
  const char* value = std::getenv(name);
  return value && *value ? std::strtol(value, nullptr, 0) : fallback;
}

nlohmann::json InheritedDescriptors() {
  nlohmann::json fds = nlohmann::json::array();
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return fds;
  const int own = ::dirfd(dir);
  while (dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    int fd = std::atoi(entry->d_name);
    if (fd > 2 && fd != own) fds.push_back(fd);
  }
  ::closedir(dir);
  return fds;
}

}  // namespace

int main(int argc, char** argv) {
  if (const char* report = std::getenv("TESSARO_CHILD_REPORT"); report && *report) {
    nlohmann::json out;
    out["argv"] = nlohmann::json::array();
    for (int i = 0; i < argc; ++i) out["argv"].push_back(argv[i]);
    char cwd[4096] = {};
    out["cwd"] = ::getcwd(cwd, sizeof cwd) ? cwd : "";
    const char* mark = std::getenv("TESSARO_NOT_ELEVATED");
    out["not_elevated"] = mark ? mark : "";
    out["inherited_fds"] = InheritedDescriptors();
    std::ofstream(report) << out.dump();
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(EnvNumber("TESSARO_CHILD_SLEEP_MS", 0)));
  if (long sig = EnvNumber("TESSARO_CHILD_SIGNAL", 0)) {
    ::signal(static_cast<int>(sig), SIG_DFL);
    ::raise(static_cast<int>(sig));
  }
  return static_cast<int>(EnvNumber("TESSARO_CHILD_EXIT", 0));
}
