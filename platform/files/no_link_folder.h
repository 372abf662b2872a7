// Folders read and written where other accounts may plant links: the product's log folders, the
// temporary folder. Below a drive's own folder no step is ever a symbolic link, every entry is reached
// from the folder opened before it (so a folder renamed or swapped meanwhile cannot lead elsewhere),
// files are read only when they are plain files, and new files and folders are made exclusively.
//
//   Result<NoLinkFolder> logs = NoLinkFolder::Open(u"C:\\TessaroData\\Component\\x\\logs");
//   Result<FolderListing> listing = logs->List(1000);
//   logs->CopyFileTail("setup.log", target, "[setup-x]setup.log", 32 << 20);
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/replacing_file.h"
#include "platform/core/result.h"
#include "platform/core/unique_fd.h"
#include "platform/core/wide_text.h"
#include "platform/files/host_file.h"

namespace platform {

// What an entry is, looked at without following it: a symbolic link is kOther.
enum class EntryKind { kFile, kFolder, kOther };

struct FolderEntry {
  std::string name;  // as the file system spells it
  EntryKind kind = EntryKind::kOther;
};

struct FolderListing {
  std::vector<FolderEntry> entries;  // in the folder's own order
  bool cut = false;                  // the folder holds more than the limit asked for
};

class NoLinkFolder {
 public:
  // The folder at a Windows path of the machine: the drive's folder is taken as the drive table
  // names it, and no step below it may be a link. Errors: 3 (2 for the last step) when missing, 267
  // when a step is not a folder, 5 when a step is a link, 161 for a path on no drive.
  static Result<NoLinkFolder> Open(WStringView windows_path);
  // The plain file at a Windows path, opened for reading the same way.
  static Result<std::unique_ptr<HostFile>> OpenFile(WStringView windows_path);

  // A folder inside this one, not a link; the name in another letter case when the exact one is
  // missing, as the machine's paths are matched.
  Result<NoLinkFolder> OpenFolder(std::string_view name) const;
  // A new folder inside this one, open to its owner alone; 183 when anything is at its place.
  Result<NoLinkFolder> MakeFolder(std::string_view name) const;

  // At most `limit` direct entries ("." and ".." left out).
  Result<FolderListing> List(size_t limit) const;
  // What the entry is; 2 when there is none (the name in another letter case counts).
  Result<EntryKind> KindOf(std::string_view name) const;

  // Copies the plain file `name` into a new file `to_name` of `to`: its last `max_bytes` bytes, all
  // of a shorter file. Gives the bytes copied. Errors: 2 no such file, 5 a link or not a plain file,
  // 80 when anything is at `to_name` already (it is left alone).
  Result<uint64_t> CopyFileTail(std::string_view name, const NoLinkFolder& to, std::string_view to_name,
                                uint64_t max_bytes) const;
  // A new file holding `bytes`; 80 when anything is at its place.
  Result<> WriteNewFile(std::string_view name, std::string_view bytes) const;
  // A new file opened for writing; 80 when anything is at its place.
  Result<UniqueFd> CreateFile(std::string_view name) const;
  // A file written whole and then put at `name` in this folder (core/replacing_file.h): a link at
  // the name is replaced, never written through.
  Result<std::unique_ptr<ReplacingFile>> ReplaceFile(std::string_view name) const;
  // The plain file `name` opened for reading; 5 for a link or anything but a plain file.
  Result<UniqueFd> OpenFileForReading(std::string_view name) const;
  // The same as a file of the layer.
  Result<std::unique_ptr<HostFile>> OpenHostFile(std::string_view name) const;
  // Removes the entry with everything under it; links are removed, never followed. Nothing there
  // is a success.
  Result<> RemoveEntry(std::string_view name) const;

  // The open folder, for the layer's own calls relative to it.
  int fd() const { return fd_.get(); }

 private:
  explicit NoLinkFolder(UniqueFd fd) : fd_(std::move(fd)) {}
  // The entry's name as spelled in the folder: `name` itself, else one that differs only in letter
  // case; empty when there is neither.
  std::string ResolveName(std::string_view name) const;

  UniqueFd fd_;
};

}  // namespace platform
