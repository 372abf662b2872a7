#include "platform/shell/folder_picker.h"

#include <sys/file.h>

#include <cerrno>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "platform/core/file_write.h"
#include "platform/core/host_path.h"
#include "platform/core/json_parse.h"
#include "platform/core/machine_root.h"
#include "platform/core/small_file.h"
#include "platform/core/unique_fd.h"
#include "platform/core/win_error.h"
#include "platform/process/desktop_tool.h"
#include "platform/shell/root_lock_file.h"

namespace platform {
namespace {

constexpr size_t kMaxPathAnswer = 4096;

std::filesystem::path RecordPath() { return MachineRootDir() / "folder_picker.json"; }

// Takes the recorder's lock, so that two pickers never take the same answer; held until the
// descriptor closes.
Result<UniqueFd> LockRecord() {
  ASSIGN_OR_RETURN(UniqueFd lock, OpenRootLockFile("folder_picker.lock"));
  while (::flock(lock.get(), LOCK_EX) != 0) {
    const int err = errno;
    if (err != EINTR) return Result<>::Failure(WinErrorFromErrno(err), "lock folder_picker.lock");
  }
  return lock;
}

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

// What the recorder gives the next pick.
struct QueuedAnswer {
  bool queued = false;                // an answer was waiting
  std::optional<std::string> folder;  // none: a cancel
};

// The first queued answer, taken off the queue. Fails when the recorder cannot be locked.
Result<QueuedAnswer> TakeQueuedAnswer() {
  ASSIGN_OR_RETURN(const UniqueFd lock, LockRecord());
  FolderPickerRecord record = ReadRecordUnlocked();
  if (record.answers.empty()) return QueuedAnswer{};
  QueuedAnswer answer{true, record.answers.front()};
  record.answers.erase(record.answers.begin());
  ++record.asked;
  // An answer that cannot be marked taken is still the user's; the next pick may see it again.
  static_cast<void>(WriteRecordUnlocked(record));
  return answer;
}

// The folder dialog, run as the machine's account: the chosen host folder; none when cancelled or the
// dialog fails or answers with anything but one absolute path.
std::optional<std::filesystem::path> AskDialog(const TrustedCodeFile& dialog) {
  Result<DesktopToolEnd> ran =
      RunDesktopTool(dialog, {{"--file-selection", "--directory"}, "", std::nullopt, /*keep_output=*/true});
  if (!ran.ok() || ran->exit_code != 0) return std::nullopt;
  std::string out = std::move(ran->output);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  if (out.empty() || out.size() > kMaxPathAnswer || out.front() != '/') return std::nullopt;
  return std::filesystem::path(out);
}

}  // namespace

std::optional<WString> BrowseForFolder(uint32_t /*owner_window*/) {
  const Result<QueuedAnswer> queued = TakeQueuedAnswer();
  if (!queued.ok()) return std::nullopt;
  if (queued->queued) {
    if (!queued->folder) return std::nullopt;
    return Utf8ToUtf16(*queued->folder);
  }
  if (!DesktopSessionPresent()) return std::nullopt;
  std::optional<TrustedCodeFile> dialog = FindDesktopTool("folder_picker_tool", "/usr/bin/zenity");
  if (!dialog) return std::nullopt;
  std::optional<std::filesystem::path> host = AskDialog(*dialog);
  if (!host) return std::nullopt;
  if (auto windows = ToWindowsPath(*host)) return *windows;
  // A folder under no drive keeps its host form, which names no drive letter.
  return Utf8ToUtf16(host->string());
}

FolderPickerRecord ReadFolderPickerRecord() {
  const Result<UniqueFd> lock = LockRecord();
  if (!lock.ok()) return {};
  return ReadRecordUnlocked();
}

Result<> QueueFolderPickerAnswers(const std::vector<std::optional<std::string>>& answers) {
  ASSIGN_OR_RETURN(const UniqueFd lock, LockRecord());
  FolderPickerRecord record = ReadRecordUnlocked();
  record.answers = answers;
  return WriteRecordUnlocked(record);
}

}  // namespace platform
