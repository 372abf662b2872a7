/*
 * Exports one event channel since a moment into a new file of a folder. ExportEventLog copies
 * matching lines of the machine's eventlog/<channel>.jsonl through ExportMachineLog whenever that
 * file opens. Otherwise ExportJournal runs the host's journalctl with its output going straight
 * into the new file. Nothing is created when neither source is there, and the file is removed
 * again when the journal run fails.
 */
#include "platform/process/event_log_export.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/core/json_parse.h"
#include "platform/core/machine_json.h"
#include "platform/core/machine_root.h"
#include "platform/core/unique_fd.h"
#include "platform/core/write_all.h"
#include "platform/files/code_trust.h"
#include "platform/process/launch.h"
#include "platform/process/script_interpreter.h"

extern char** environ;

namespace platform {
namespace {

constexpr char kJournalProgram[] = "/usr/bin/journalctl";
// How long journalctl may run before it is killed and the export counts as failed.
constexpr std::chrono::seconds kJournalLimit{30};

// Milliseconds since 1970 of an event line: "time_ms", or "time" as "YYYY-MM-DDThh:mm:ssZ".
std::optional<long long> EventTimeMs(const nlohmann::json& event) {
  if (!event.is_object()) return std::nullopt;
  auto ms = event.find("time_ms");
  // An integer time_ms wins over time; any other time_ms falls through to the text form.
  if (ms != event.end() && ms->is_number_integer()) return ms->get<long long>();
  auto text = event.find("time");
  if (text == event.end() || !text->is_string()) return std::nullopt;
  std::tm fields{};
  char zone = 0;
  // All seven fields must match and the last must be 'Z', so "2024-05-17T08:00:00Z" passes while
  // an offset such as "+02:00" is rejected.
  if (std::sscanf(text->get<std::string>().c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c", &fields.tm_year, &fields.tm_mon,
                  &fields.tm_mday, &fields.tm_hour, &fields.tm_min, &fields.tm_sec, &zone) != 7 ||
      zone != 'Z') {
    return std::nullopt;
  }
  fields.tm_year -= 1900;
  fields.tm_mon -= 1;
  // timegm reads the fields as UTC: 2024-05-17T08:00:00Z gives 1715932800 seconds, so
  // 1715932800000 ms.
  return static_cast<long long>(::timegm(&fields)) * 1000;
}

// The lines of the machine's file dated at or after `since_ms`, up to the export limit.
Result<> ExportMachineLog(std::ifstream& in, long long since_ms, int target) {
  uint64_t written = 0;
  for (std::string line; std::getline(in, line);) {
    // A line that is not an object with a readable time is skipped, not copied.
    const std::optional<long long> time = EventTimeMs(ParseJsonText(line).value);
    if (!time || *time < since_ms) continue;
    // Stops before the first line that would pass kMaxExportBytes with its newline, so the file
    // keeps whole lines, the earliest ones.
    if (written + line.size() + 1 > kMaxExportBytes) break;
    line += '\n';
    if (!WriteAll(target, line)) return Result<>::Failure(kErrorWriteFault, "cannot write the exported log");
    written += line.size();
  }
  return {};
}

// The journal's matches for a channel: journalctl takes several values of one field as "any of".
std::vector<std::string> JournalMatches(std::string_view channel) {
  if (channel == "System") return {"_TRANSPORT=kernel", "_TRANSPORT=driver", "_TRANSPORT=audit"};
  return {"_TRANSPORT=syslog", "_TRANSPORT=journal", "_TRANSPORT=stdout"};
}

// journalctl with its output into `target`; true when it ended with 0 in time.
bool ExportJournal(std::string_view channel, long long since_ms, int target) {
  Result<TrustedCodeFile> journal = OpenTrustedHostCodeFile(kJournalProgram);
  if (!journal.ok()) return false;
  Launch launch;
  launch.argv = {kJournalProgram,
                 "--no-pager",
                 "--quiet",
                 "--output=short-iso",
                 "--since=@" + std::to_string(since_ms / 1000),
                 "--lines=" + std::to_string(kMaxJournalLines)};
  for (std::string& match : JournalMatches(channel)) launch.argv.push_back(std::move(match));
  for (char** e = environ; e && *e; ++e) launch.env.emplace_back(*e);
  const UniqueFd null_fd(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (!null_fd.valid()) return false;
  launch.stdio[0] = null_fd.get();
  launch.stdio[1] = target;
  launch.stdio[2] = null_fd.get();
  std::optional<Interpreter> interpreter;
  // Under root this may put an interpreter in front of the program and point launch at its
  // descriptor, so interpreter must stay alive until StartChild has run.
  if (!RunCheckedFile(&launch, *journal, &interpreter).ok()) return false;
  Result<pid_t> started = StartChild(launch);
  if (!started.ok()) return false;
  const pid_t pid = *started;

  const auto deadline = std::chrono::steady_clock::now() + kJournalLimit;
  int status = 0;
  // Polls every 10 ms instead of blocking, so the deadline can be checked.
  for (;;) {
    const pid_t ended = ::waitpid(pid, &status, WNOHANG);
    if (ended == pid) break;
    if (ended < 0 && errno != EINTR) return false;
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      // The killed child is reaped so no zombie is left.
      status = WaitForChildEnd(pid);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

Result<> ExportEventLog(std::string_view channel, std::chrono::system_clock::time_point since,
                        const NoLinkFolder& folder, std::string_view name) {
  const long long since_ms = std::chrono::duration_cast<std::chrono::milliseconds>(since.time_since_epoch()).count();
  std::ifstream machine_log(MachineRootDir() / "eventlog" / (std::string(channel) + ".jsonl"), std::ios::binary);
  const nlohmann::json journal = MachineValue("host_journal");
  // Only an explicit false turns the journal off; a missing or other value leaves it readable.
  const bool journal_readable = !(journal.is_boolean() && !journal.get<bool>());
  if (!machine_log && !journal_readable) {
    return Result<>::Failure(kErrorEvtChannelNotFound, "no " + std::string(channel) + " log");
  }
  ASSIGN_OR_RETURN(UniqueFd target, folder.CreateFile(name));
  // The machine's file wins whenever it opens, even with no line in range.
  if (machine_log) return ExportMachineLog(machine_log, since_ms, target.get());
  if (ExportJournal(channel, since_ms, target.get())) return {};
  // The partial file is removed, and a failed removal is ignored so the channel error is what the
  // caller sees.
  static_cast<void>(folder.RemoveEntry(name));
  return Result<>::Failure(kErrorEvtChannelNotFound, "the host's journal cannot be read");
}

}  // namespace platform
