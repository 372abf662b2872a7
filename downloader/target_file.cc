/*
 * Serializes every operation on one recursive mutex, the one lock() exposes; file_ being null is
 * the closed state that open() leaves and close() and rename() restore.
 */
#include "downloader/target_file.h"

#include "downloader/file_util.h"

namespace shuttle {

bool TargetFile::open(uint32_t* error) {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  // A second open fails instead of replacing the handle in use.
  if (file_) return false;
  file_ = open_file(path_, platform::HostFileMode::kReadWrite, error);
  return file_ != nullptr;
}

void TargetFile::close() {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  file_.reset();
}

bool TargetFile::is_open() {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  return file_ != nullptr;
}

bool TargetFile::rename(const std::string& new_path, uint32_t* error) {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  // The handle is dropped before the move, so file_ stays null afterwards; a later open() reopens
  // the old path_.
  file_.reset();
  const platform::Result<> moved = platform::MoveFileReplacing(path_, new_path);
  if (error) *error = moved.error();
  return moved.ok();
}

int64_t TargetFile::write(int64_t offset, const char* bytes, int64_t count) {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  // A null buffer, a non-positive count or a negative offset writes nothing and returns 0.
  if (!file_ || !bytes || count <= 0 || offset < 0) return 0;
  return file_->WriteAt(offset, bytes, count);
}

int64_t TargetFile::length() {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  return file_ ? file_->Length() : -1;
}

}  // namespace shuttle
