/*
 * Works on the picture files only through platform::NoLinkFolder. Each step opens the entry's
 * parent folder and acts on the entry by its name inside it. Reading opens the file through
 * NoLinkFolder::OpenFile instead. Failures come back as false or an empty optional, and the folder
 * steps also log them. RemoveEntryAt only logs.
 */
#include "src/wrapper/picture_files.h"

#include "base/log.h"
#include "base/text_conv.h"
#include "platform/core/win_path.h"
#include "platform/files/no_link_folder.h"

namespace wrapper {

bool MakeFreshFolder(const platform::WString& folder) {
  // The name is taken in UTF-8, the form RemoveEntry and MakeFolder take.
  const std::string name = base::WideToUtf8(platform::winpath::FileName(folder));
  platform::Result<platform::NoLinkFolder> parent = platform::NoLinkFolder::Open(platform::winpath::Parent(folder));
  if (!parent.ok()) {
    TLOG("picture folder {} not opened: {}", base::WideToUtf8(folder), parent.Text());
    return false;
  }
  if (platform::Result<> removed = parent->RemoveEntry(name); !removed.ok()) {
    TLOG("picture folder {} not removed: {}", base::WideToUtf8(folder), removed.Text());
    return false;
  }
  // The new folder's handle is dropped; only whether it was made matters.
  if (platform::Result<platform::NoLinkFolder> made = parent->MakeFolder(name); !made.ok()) {
    TLOG("picture folder {} not made: {}", base::WideToUtf8(folder), made.Text());
    return false;
  }
  return true;
}

void RemoveEntryAt(const platform::WString& path) {
  platform::Result<platform::NoLinkFolder> parent = platform::NoLinkFolder::Open(platform::winpath::Parent(path));
  platform::Result<> removed =
      parent.ok() ? parent->RemoveEntry(base::WideToUtf8(platform::winpath::FileName(path))) : parent.status();
  if (!removed.ok()) TLOG("picture {} not removed: {}", base::WideToUtf8(path), removed.Text());
}

bool PlainFileAt(const platform::WString& path) { return platform::NoLinkFolder::OpenFile(path).ok(); }

std::optional<FileHead> ReadFileHead(const platform::WString& path, size_t count) {
  platform::Result<std::unique_ptr<platform::HostFile>> file = platform::NoLinkFolder::OpenFile(path);
  if (!file.ok()) return std::nullopt;
  FileHead head;
  head.length = (*file)->Length();
  // A negative length is taken as a failed read of the file.
  if (head.length < 0) return std::nullopt;
  head.bytes.resize(count);
  // Zero bytes asked skips the read. A short read, such as 10 of 16 bytes, shrinks bytes to 10. A
  // negative result leaves bytes empty while length stays as read.
  const int64_t read = count == 0 ? 0 : (*file)->ReadAt(0, head.bytes.data(), static_cast<int64_t>(count));
  head.bytes.resize(static_cast<size_t>(read < 0 ? 0 : read));
  return head;
}

}  // namespace wrapper
