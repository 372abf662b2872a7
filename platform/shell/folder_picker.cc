#include "platform/shell/folder_picker.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "platform/core/file_write.h"
#include "platform/core/host_path.h"
#include "platform/core/json_parse.h"
#include "platform/core/machine_root.h"
#include "platform/core/small_file.h"
#include "platform/process/desktop_tool.h"

extern char** environ;

namespace platform {
namespace {

constexpr size_t kMaxPathAnswer = 4096;

std::filesystem::path RecordPath() { return MachineRootDir() / "folder_picker.json"; }

// Holds the recorder's lock, so that two pickers never take the same answer.
class RecordLock {
 public:
  RecordLock() : fd_(::open((MachineRootDir() / "folder_picker.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
    if (fd_ >= 0) ::flock(fd_, LOCK_EX);
  }
  ~RecordLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  RecordLock(const RecordLock&) = delete;
  RecordLock& operator=(const RecordLock&) = delete;

 private:
  int fd_;
};

FolderPickerRecord ReadRecordUnlocked() {
  FolderPickerRecord record;
  auto text = ReadSmallFile(RecordPath());
  if (!text) return record;
  auto parsed = ParseJsonText<nlohmann::json>(*text);
  if (!parsed.ok() || !parsed.value.is_object()) return record;
  const nlohmann::json& json = parsed.value;
  if (auto it = json.find("answers"); it != json.end() && it->is_array()) {
    for (const auto& answer : *it) {
      if (answer.is_string()) record.answers.push_back(answer.get<std::string>());
      else record.answers.push_back(std::nullopt);
    }
  }
  if (auto it = json.find("asked"); it != json.end() && it->is_number_integer()) record.asked = it->get<int>();
  return record;
}

Result<> WriteRecordUnlocked(const FolderPickerRecord& record) {
  nlohmann::json answers = nlohmann::json::array();
  for (const auto& answer : record.answers) answers.push_back(answer ? nlohmann::json(*answer) : nlohmann::json());
  const nlohmann::json json = {{"answers", answers}, {"asked", record.asked}};
  std::error_code ignored;
  std::filesystem::create_directories(MachineRootDir(), ignored);
  const uint32_t error = WriteHostFile(RecordPath(), json.dump(2) + "\n");
  if (error != kErrorSuccess) return Result<>::Failure(error, "write " + RecordPath().string());
  return {};
}

// The first queued answer, taken off the queue; none when nothing is queued.
std::optional<std::optional<std::string>> TakeQueuedAnswer() {
  RecordLock lock;
  FolderPickerRecord record = ReadRecordUnlocked();
  if (record.answers.empty()) return std::nullopt;
  std::optional<std::string> answer = record.answers.front();
  record.answers.erase(record.answers.begin());
  ++record.asked;
  // An answer that cannot be marked taken is still the user's; the next pick may see it again.
  static_cast<void>(WriteRecordUnlocked(record));
  return answer;
}

// zenity's directory dialog: the chosen host folder; none when cancelled or zenity fails.
std::optional<std::filesystem::path> AskZenity(const std::filesystem::path& zenity) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  std::string program = zenity.string();
  char directory[] = "--directory";
  char selection[] = "--file-selection";
  char* argv[] = {program.data(), selection, directory, nullptr};
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  std::string out;
  if (rc == 0) {
    char buffer[512];
    ssize_t got = 0;
    while ((got = ::read(pipe_fds[0], buffer, sizeof(buffer))) > 0 && out.size() < kMaxPathAnswer) out.append(buffer, got);
  }
  ::close(pipe_fds[0]);
  if (rc != 0) return std::nullopt;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  if (out.empty() || out.front() != '/') return std::nullopt;
  return std::filesystem::path(out);
}

}  // namespace

std::optional<WString> BrowseForFolder(uint32_t /*owner_window*/) {
  if (auto queued = TakeQueuedAnswer()) {
    if (!*queued) return std::nullopt;
    return Utf8ToUtf16(**queued);
  }
  if (!DesktopSessionPresent()) return std::nullopt;
  // The dialog runs with the installer's rights: only a program no other account can change.
  auto zenity = FindDesktopTool("folder_picker_tool", "/usr/bin/zenity");
  if (!zenity) return std::nullopt;
  auto host = AskZenity(*zenity);
  if (!host) return std::nullopt;
  if (auto windows = ToWindowsPath(*host)) return *windows;
  // A folder under no drive keeps its host form, which names no drive letter.
  return Utf8ToUtf16(host->string());
}

FolderPickerRecord ReadFolderPickerRecord() {
  RecordLock lock;
  return ReadRecordUnlocked();
}

Result<> QueueFolderPickerAnswers(const std::vector<std::optional<std::string>>& answers) {
  RecordLock lock;
  FolderPickerRecord record = ReadRecordUnlocked();
  record.answers = answers;
  return WriteRecordUnlocked(record);
}

}  // namespace platform
