#include "platform/core/process_env.h"

#include <curl/curl.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <mutex>

#include "platform/core/fork_generation.h"
#include "platform/core/host_path.h"
#include "platform/core/machine_root.h"
#include "platform/core/no_destructor.h"
#include "platform/core/small_file.h"
#include "platform/core/win_path.h"

namespace platform {
namespace {

std::vector<std::string> ReadOwnArgv() {
  const std::string bytes = ReadSmallFile("/proc/self/cmdline").value_or(std::string());
  std::vector<std::string> argv;
  size_t start = 0;
  while (start < bytes.size()) {
    size_t end = bytes.find('\0', start);
    if (end == std::string::npos) end = bytes.size();
    argv.push_back(bytes.substr(start, end - start));
    start = end + 1;
  }
  return argv;
}

// The running program's host path; empty when it cannot be read.
const std::filesystem::path& OwnHostExecutable() {
  static const std::filesystem::path exe = [] {
    std::error_code ec;
    std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : path;
  }();
  return exe;
}

// The running program's place in the machine root. Mapping its host path takes a dozen system
// calls and every query names its response channel after the program, so the answer is kept for
// as long as the root and its description stay the same.
std::optional<WString> MappedExecutablePath() {
  const std::filesystem::path& exe = OwnHostExecutable();
  if (exe.empty()) return std::nullopt;
  struct Mapped {
    ForkSafeMutex mutex;
    std::string root;
    std::shared_ptr<const Machine> machine;
    std::optional<WString> path;
  };
  static NoDestructor<Mapped> mapped;  // used until the process ends
  std::shared_ptr<const Machine> machine = MachineDescription();
  std::string root = MachineRootDir().string();
  {
    std::lock_guard<ForkSafeMutex> lock(mapped->mutex);
    if (mapped->machine == machine && mapped->root == root) return mapped->path;
  }
  // Worked out unlocked: it takes the description's own lock, and fork takes the two in turn.
  std::optional<WString> path = ToWindowsPath(exe);
  std::lock_guard<ForkSafeMutex> lock(mapped->mutex);
  mapped->path = path;
  mapped->machine = std::move(machine);
  mapped->root = std::move(root);
  return path;
}

}  // namespace

void ProcessSetup() {
  static std::once_flag once;
  std::call_once(once, [] {
    curl_global_init(CURL_GLOBAL_ALL);
    std::signal(SIGPIPE, SIG_IGN);
    // Ignored, as a caller may leave it, it would have the kernel drop the end of every program this
    // one starts, exit code and all.
    std::signal(SIGCHLD, SIG_DFL);
    (void)CommandLineW();
  });
}

const WString& CommandLineW() {
  static const WString line = [] {
    std::vector<WString> argv;
    for (const auto& arg : ReadOwnArgv()) argv.push_back(Utf8ToUtf16(arg));
    if (argv.empty()) argv.emplace_back();
    argv[0] = ExecutablePathW();
    return JoinCommandLine(argv);
  }();
  return line;
}

std::vector<WString> CommandLineToArgv(WStringView line) {
  std::vector<WString> argv;
  size_t i = 0;
  const size_t n = line.size();
  // The program name: up to the next blank, or between quotes, with no escapes.
  {
    WString name;
    if (i < n && line[i] == u'"') {
      ++i;
      while (i < n && line[i] != u'"') name += line[i++];
      if (i < n) ++i;
    } else {
      while (i < n && line[i] != u' ' && line[i] != u'\t') name += line[i++];
    }
    argv.push_back(std::move(name));
  }
  for (;;) {
    while (i < n && (line[i] == u' ' || line[i] == u'\t')) ++i;
    if (i >= n) break;
    WString arg;
    bool quoted = false;
    while (i < n) {
      char16_t c = line[i];
      if (!quoted && (c == u' ' || c == u'\t')) break;
      if (c == u'\\') {
        size_t slashes = 0;
        while (i < n && line[i] == u'\\') {
          ++slashes;
          ++i;
        }
        if (i < n && line[i] == u'"') {
          arg.append(slashes / 2, u'\\');
          if (slashes % 2 == 1) {
            arg += u'"';
            ++i;
          }
        } else {
          arg.append(slashes, u'\\');
        }
        continue;
      }
      if (c == u'"') {
        if (quoted && i + 1 < n && line[i + 1] == u'"') {
          arg += u'"';  // "" inside quotes is a literal quote
          i += 2;
          continue;
        }
        quoted = !quoted;
        ++i;
        continue;
      }
      arg += c;
      ++i;
    }
    argv.push_back(std::move(arg));
  }
  return argv;
}

WString QuoteArgument(WStringView arg) {
  if (!arg.empty() && arg.find_first_of(u" \t\n\v\"") == WStringView::npos) return WString(arg);
  return QuoteArgumentAlways(arg);
}

WString QuoteArgumentAlways(WStringView arg) {
  WString out = u"\"";
  size_t slashes = 0;
  for (char16_t c : arg) {
    if (c == u'\\') {
      ++slashes;
      continue;
    }
    if (c == u'"') {
      out.append(slashes * 2 + 1, u'\\');
    } else {
      out.append(slashes, u'\\');
    }
    slashes = 0;
    out += c;
  }
  out.append(slashes * 2, u'\\');
  out += u'"';
  return out;
}

WString JoinCommandLine(const std::vector<WString>& argv) {
  WString line;
  for (size_t i = 0; i < argv.size(); ++i) {
    if (i > 0) line += u' ';
    if (i == 0) {
      // The program name takes no escapes: quote it only when it holds a blank.
      bool blank = argv[0].find_first_of(u" \t") != WString::npos || argv[0].empty();
      line += blank ? u"\"" + argv[0] + u"\"" : argv[0];
    } else {
      line += QuoteArgument(argv[i]);
    }
  }
  return line;
}

WString ExecutablePathW() {
  if (auto mapped = MappedExecutablePath()) return *mapped;
  if (const char* named = std::getenv("TESSARO_EXE_PATH"); named && *named) return Utf8ToUtf16(named);
  return u"C:\\" + Utf8ToUtf16(OwnHostExecutable().filename().string());
}

bool IsElevated() { return IsElevated(*MachineDescription()); }

bool IsElevated(const Machine& machine) {
  // A process started without the installer's rights stays so whatever the machine says of the rest.
  if (const char* mark = std::getenv(kNotElevatedEnv); mark && std::string(mark) == "1") return false;
  if (machine.elevated) return *machine.elevated;
  if (::geteuid() == 0) return true;
  const char* mark = std::getenv(kElevatedEnv);
  return mark && std::string(mark) == "1";
}

OsVersion GetOsVersion() { return MachineDescription()->os; }

WString UserName() { return UserName(*MachineDescription()); }

WString UserName(const Machine& machine) { return Utf8ToUtf16(machine.user); }

WString TempPathW() { return u"C:\\Users\\" + UserName() + u"\\AppData\\Local\\Temp\\"; }

}  // namespace platform
