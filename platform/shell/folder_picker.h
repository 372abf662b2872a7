// The shell's folder picker (SHBrowseForFolderW's role). Where a desktop session is present (a
// display, and the dialog program of settings.json "folder_picker_tool", default /usr/bin/zenity,
// which no other account can change), the user picks a folder in that dialog, which runs as the
// machine's account like the desktop's other tools; the host folder comes back in its Windows form
// through the drive table, or as the host path itself when it lies under no drive. Elsewhere the
// answer comes from the machine root's recorder (folder_picker.json), which tests, the demo and
// `tessaro-machine folder-picker` fill: each pick takes the first answer queued there and records
// that it asked. The recorder's lock (folder_picker.lock) is never taken through a link.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/core/result.h"
#include "platform/core/wide_text.h"

namespace platform {

// The chosen folder; none when the user cancelled or the picker failed, the recorder's lock
// included (logged nowhere: the caller decides).
std::optional<WString> BrowseForFolder(uint32_t owner_window);

// The recorder: answers queued for the next picks (a null answer is a cancel) and the picks made.
struct FolderPickerRecord {
  std::vector<std::optional<std::string>> answers;  // UTF-8 paths, first answered first
  int asked = 0;                                    // picks answered from the recorder so far
};
FolderPickerRecord ReadFolderPickerRecord();
// Replaces the queued answers. (ReadFolderPickerRecord gives an empty record, and this fails, when
// the recorder's lock cannot be taken.)
Result<> QueueFolderPickerAnswers(const std::vector<std::optional<std::string>>& answers);

}  // namespace platform
