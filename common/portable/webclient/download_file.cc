/*
 * Streams a download into a replacing part in the target's folder, counting bytes against a cap,
 * and puts the part at the target on Commit. Open must come first. Once the part is dropped,
 * writes only count and Commit fails.
 */
#include "common/portable/webclient/download_file.h"

#include <string>
#include <string_view>

#include "platform/core/win_error.h"
#include "platform/core/win_path.h"
#include "platform/files/no_link_folder.h"

namespace web_client {

DownloadFile::DownloadFile(platform::WStringView path, uint64_t max_bytes) : path_(path), max_bytes_(max_bytes) {}

platform::Result<> DownloadFile::Open() {
  const std::string name = platform::Utf16ToUtf8(platform::winpath::FileName(path_));
  if (name.empty()) return platform::Result<>::Failure(platform::kErrorAccessDenied, "no file name");
  ASSIGN_OR_RETURN(platform::NoLinkFolder folder, platform::NoLinkFolder::Open(platform::winpath::Parent(path_)));
  platform::Result<platform::EntryKind> kind = folder.KindOf(name);
  // Only an existing folder is refused; a failed look-up goes on to make the part.
  if (kind.ok() && *kind == platform::EntryKind::kFolder) {
    return platform::Result<>::Failure(platform::kErrorAccessDenied, name + " is a folder");
  }
  ASSIGN_OR_RETURN(part_, folder.ReplaceFile(name));
  return {};
}

DownloadFile::Outcome DownloadFile::Write(const char* data, size_t size) {
  // Compared against what is left so that received_ + size cannot overflow: with a cap of 100 and
  // 90 received, a 20-byte piece is refused.
  if (size > max_bytes_ - received_) {
    too_large_ = true;
    part_.reset();
    return Outcome::kTooLarge;
  }
  received_ += size;
  if (!part_) return Outcome::kWritten;
  if (part_->Write(std::string_view(data, size)).ok()) return Outcome::kWritten;
  part_.reset();
  return Outcome::kFailed;
}

platform::Result<> DownloadFile::Commit() {
  if (!part_) return platform::Result<>::Failure(platform::kErrorInvalidHandle, "no part to put in place");
  platform::Result<> committed = part_->Commit();
  // The part is dropped whether or not the commit worked, so a second Commit fails.
  part_.reset();
  return committed;
}

}  // namespace web_client
