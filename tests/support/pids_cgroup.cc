#include "tests/support/pids_cgroup.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

namespace testing_support {
namespace {

namespace fs = std::filesystem;

// Whether `list`, separated by `separator`, has `item`.
bool Lists(const std::string& list, char separator, const std::string& item) {
  std::istringstream items(list);
  for (std::string one; std::getline(items, one, separator);) {
    if (one == item) return true;
  }
  return false;
}

// A cgroup file system's mount: where it is, and which cgroup its root is.
struct Mount {
  fs::path at;
  std::string root;
};

// The mount of the pids hierarchy (cgroup v1), else the unified one (cgroup v2).
std::optional<Mount> FindMount(bool* v1) {
  std::ifstream mounts("/proc/self/mountinfo");
  std::optional<Mount> unified;
  for (std::string line; std::getline(mounts, line);) {
    // ID PARENT MAJOR:MINOR ROOT MOUNT-POINT OPTIONS [OPTIONAL...] - TYPE SOURCE SUPER-OPTIONS
    std::istringstream fields(line);
    std::string id, parent, device, root, at, word;
    fields >> id >> parent >> device >> root >> at;
    while (fields >> word && word != "-") {
    }
    std::string type, source, options;
    fields >> type >> source >> options;
    if (type == "cgroup" && Lists(options, ',', "pids")) {
      *v1 = true;
      return Mount{at, root};
    }
    if (type == "cgroup2" && !unified) unified = Mount{at, root};
  }
  *v1 = false;
  return unified;
}

// This process's cgroup in the pids hierarchy (v1), or in the unified one (v2).
std::optional<std::string> OwnCgroup(bool v1) {
  std::ifstream groups("/proc/self/cgroup");
  for (std::string line; std::getline(groups, line);) {
    // HIERARCHY-ID:CONTROLLERS:PATH
    const size_t first = line.find(':');
    const size_t second = line.find(':', first + 1);
    if (first == std::string::npos || second == std::string::npos) continue;
    const std::string controllers = line.substr(first + 1, second - first - 1);
    if (v1 ? Lists(controllers, ',', "pids") : line.compare(0, second + 1, "0::") == 0) return line.substr(second + 1);
  }
  return std::nullopt;
}

// The folder of cgroup `path` under `mount`; none where the mount does not show it.
std::optional<fs::path> FolderOf(const Mount& mount, const std::string& path) {
  const fs::path relative = fs::path(path).lexically_relative(mount.root);
  if (relative.empty() || *relative.begin() == "..") return std::nullopt;
  return relative == "." ? mount.at : mount.at / relative;
}

std::string Read(const fs::path& file) {
  std::ifstream in(file);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool Write(const fs::path& file, const std::string& text) {
  std::ofstream out(file);
  out << text << std::flush;
  return static_cast<bool>(out);
}

// Where a child cgroup gets the pids controller: this process's own in v1; in v2 the nearest of
// its own and those above it that gives it to its children.
std::optional<fs::path> ParentFolder(std::string* why) {
  bool v1 = false;
  const std::optional<Mount> mount = FindMount(&v1);
  if (!mount) {
    *why = "no cgroup file system is mounted";
    return std::nullopt;
  }
  const std::optional<std::string> own = OwnCgroup(v1);
  std::optional<fs::path> folder = own ? FolderOf(*mount, *own) : std::nullopt;
  if (!folder) {
    *why = "this process's cgroup is not under " + mount->at.string();
    return std::nullopt;
  }
  if (v1) return folder;
  for (fs::path at = *folder;; at = at.parent_path()) {
    std::istringstream given(Read(at / "cgroup.subtree_control"));
    for (std::string controller; given >> controller;) {
      if (controller == "pids") return at;
    }
    if (at == mount->at || at == at.parent_path()) break;
  }
  *why = "no cgroup of " + mount->at.string() + " at or above " + folder->string() +
         " gives its children the pids controller";
  return std::nullopt;
}

}  // namespace

std::unique_ptr<PidsCgroup> PidsCgroup::Make(int tasks, std::string* why) {
  const std::optional<fs::path> parent = ParentFolder(why);
  if (!parent) return nullptr;
  static std::atomic<int> made{0};
  const fs::path dir = *parent / ("tessaro-test-" + std::to_string(::getpid()) + "-" + std::to_string(made++));
  if (::mkdir(dir.c_str(), 0755) != 0) {
    *why = "cannot make " + dir.string() + ": " + std::strerror(errno);
    return nullptr;
  }
  std::unique_ptr<PidsCgroup> made_here(new PidsCgroup(dir));
  if (!Write(dir / "pids.max", std::to_string(tasks))) {
    *why = "cannot write " + (dir / "pids.max").string() + ": " + std::strerror(errno);
    return nullptr;
  }
  return made_here;
}

PidsCgroup::PidsCgroup(fs::path dir) : dir_(std::move(dir)), procs_((dir_ / "cgroup.procs").string()) {}

PidsCgroup::~PidsCgroup() {
  // Within a time no loaded machine needs; a killed process leaves once it has been reaped.
  for (int waited = 0; waited < 30000 && !Processes().empty(); waited += 10) {
    for (const pid_t pid : Processes()) ::kill(pid, SIGKILL);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(::rmdir(dir_.c_str()), 0) << "cannot remove " << dir_ << ": " << std::strerror(errno);
}

bool PidsCgroup::Enter() const {
  const int procs = ::open(procs_.c_str(), O_WRONLY | O_CLOEXEC);
  if (procs < 0) return false;
  // 0 names the writer.
  const bool entered = ::write(procs, "0", 1) == 1;
  const int error = errno;
  ::close(procs);
  errno = error;
  return entered;
}

std::vector<pid_t> PidsCgroup::Processes() const {
  std::vector<pid_t> processes;
  std::ifstream procs(procs_);
  for (pid_t pid = 0; procs >> pid;) processes.push_back(pid);
  return processes;
}

}  // namespace testing_support
