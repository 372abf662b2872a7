// folder-picker show | set PATH... | cancel: the answers the machine's folder picker gives where no
// desktop session asks the user.
#include <cstdio>

#include "platform/shell/folder_picker.h"
#include "tools/machine/command.h"

namespace machine_tool {
namespace {

// Prints how many times the picker was asked, then each queued answer in order. An empty answer
// prints as "(cancel)".
int Show() {
  const platform::FolderPickerRecord record = platform::ReadFolderPickerRecord();
  std::printf("asked %d\n", record.asked);
  for (const auto& answer : record.answers) std::printf("answer %s\n", answer ? answer->c_str() : "(cancel)");
  return 0;
}

// Passes the whole list to the platform queue and turns a failed result into exit code 1 with its
// text.
int Queue(const std::vector<std::optional<std::string>>& answers) {
  const platform::Result<> queued = platform::QueueFolderPickerAnswers(answers);
  return queued.ok() ? 0 : Fail("cannot write the folder picker's answers: " + queued.Text());
}

int FolderPicker(const Args& args) {
  if (args.size() == 1 && args[0] == "show") return Show();
  if (args.size() == 1 && args[0] == "cancel") {
    // cancel queues a single empty answer, and the picker treats that answer as a cancellation.
    return Queue({std::nullopt});
  }
  if (args.size() >= 2 && args[0] == "set") {
    // Each PATH becomes one answer, in the order given. "set" with no path never gets here because
    // of the size check.
    std::vector<std::optional<std::string>> answers(args.begin() + 1, args.end());
    return Queue(answers);
  }
  return Fail("usage: folder-picker show | folder-picker set PATH... | folder-picker cancel");
}

const bool kRegistered = RegisterCommand(
    {"folder-picker", "  folder-picker show | set PATH... | cancel   the folder picker's queued answers\n", FolderPicker});

}  // namespace
}  // namespace machine_tool
