#include "tools/program_standin/process_state.h"

#include <linux/ioprio.h>
#include <linux/keyctl.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace program_standin {
namespace {

using json = nlohmann::json;

// The limits by the names getrlimit(2) gives them, without "RLIMIT_".
constexpr const char* kLimitNames[RLIM_NLIMITS] = {"cpu",      "fsize",  "data",    "stack", "core",  "rss",
                                                   "nproc",    "nofile", "memlock", "as",    "locks", "sigpending",
                                                   "msgqueue", "nice",   "rtprio",  "rttime"};

// The value of the field `name` of /proc/self/status ("CapEff", "SigIgn"); empty where it has none.
std::string StatusField(const std::string& name) {
  std::ifstream status("/proc/self/status");
  const std::string prefix = name + ":";
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(prefix, 0) == 0) {
      return line.substr(std::min(line.find_first_not_of(" \t", prefix.size()), line.size()));
    }
  }
  return {};
}

json Capabilities() {
  json sets = json::object();
  for (const char* name : {"CapInh", "CapPrm", "CapEff", "CapAmb"}) {
    if (std::string set = StatusField(name); !set.empty()) sets[name] = set;
  }
  return sets;
}

// The numbers of the signals whose disposition is to be ignored, from the kernel's mask of them.
json IgnoredSignals() {
  const std::string mask = StatusField("SigIgn");
  if (mask.empty()) return nullptr;
  const uint64_t bits = std::stoull(mask, nullptr, 16);
  json ignored = json::array();
  for (int signal = 1; signal <= 64; ++signal) {
    if ((bits >> (signal - 1)) & 1) ignored.push_back(signal);
  }
  return ignored;
}

json Limits() {
  json limits = json::object();
  for (int resource = 0; resource < RLIM_NLIMITS; ++resource) {
    rlimit limit{};
    if (::getrlimit(static_cast<__rlimit_resource>(resource), &limit) == 0) {
      limits[kLimitNames[resource]] = {static_cast<uint64_t>(limit.rlim_cur), static_cast<uint64_t>(limit.rlim_max)};
    }
  }
  return limits;
}

// Each key's "type;uid;gid;perm;description", as KEYCTL_DESCRIBE gives it.
json SessionKeys() {
  std::vector<int32_t> serials(256);
  const long bytes =
      ::syscall(SYS_keyctl, KEYCTL_READ, KEY_SPEC_SESSION_KEYRING, serials.data(), serials.size() * sizeof(int32_t));
  if (bytes < 0) return nullptr;
  serials.resize(std::min(serials.size(), static_cast<size_t>(bytes) / sizeof(int32_t)));
  json keys = json::array();
  for (const int32_t serial : serials) {
    char description[512] = {};
    if (::syscall(SYS_keyctl, KEYCTL_DESCRIBE, serial, description, sizeof description - 1) > 0) {
      keys.push_back(description);
    }
  }
  return keys;
}

}  // namespace

json ProcessState() {
  json state = json::object();
  const mode_t mask = ::umask(0);
  ::umask(mask);
  state["umask"] = mask;
  errno = 0;
  const int nice = ::getpriority(PRIO_PROCESS, 0);
  if (errno == 0) state["nice"] = nice;
  if (const int policy = ::sched_getscheduler(0); policy >= 0) state["policy"] = policy & ~SCHED_RESET_ON_FORK;
  if (const long priority = ::syscall(SYS_ioprio_get, IOPRIO_WHO_PROCESS, 0); priority >= 0) {
    state["io_class"] = IOPRIO_PRIO_CLASS(priority);
  }
  std::ifstream oom("/proc/self/oom_score_adj");
  if (int adjustment = 0; oom >> adjustment) state["oom_score_adj"] = adjustment;
  state["capabilities"] = Capabilities();
  if (const int securebits = ::prctl(PR_GET_SECUREBITS); securebits >= 0) state["securebits"] = securebits;
  state["limits"] = Limits();
  state["session_keys"] = SessionKeys();
  state["ignored_signals"] = IgnoredSignals();
  return state;
}

}  // namespace program_standin
