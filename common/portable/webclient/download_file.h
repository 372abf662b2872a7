// The file a download fills. The target's folder is opened without following a link anywhere below
// the drive's folder, and the body goes into a fresh file there (a random name, made exclusively)
// that is put at the target only on Commit: a link planted at the target, on the way to it, or put in
// place of the folder once the download runs, is never written through. A body longer than its cap
// is stopped there and its part removed.
//
//   DownloadFile file(u"C:\\Users\\u\\Temp\\pic.png", 32 << 20);
//   RETURN_IF_FAILED(file.Open());
//   ... file.Write(data, size) for each piece ...
//   file.Commit();
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>

#include "platform/core/replacing_file.h"
#include "platform/core/result.h"
#include "platform/core/wide_text.h"

namespace web_client {

// A download without a cap on its size.
inline constexpr uint64_t kNoSizeLimit = std::numeric_limits<uint64_t>::max();

class DownloadFile {
 public:
  enum class Outcome { kWritten, kTooLarge, kFailed };

  DownloadFile(platform::WStringView path, uint64_t max_bytes);

  // Opens the target's folder and makes the part. Windows errors: 2 or 3 when a folder is missing,
  // 5 for a link on the way or a folder at the target, 267 for a file where a folder belongs, 161
  // for a path on no drive.
  platform::Result<> Open();
  // The part is open: Open succeeded and nothing has failed since.
  bool opened() const { return part_ != nullptr; }
  // Counts the bytes against the cap, and writes them when the part is open (without one they are
  // dropped). Past the cap, or when a write fails, the part is removed.
  Outcome Write(const char* data, size_t size);
  // The body went past the cap.
  bool too_large() const { return too_large_; }
  // Puts the part at the target; once only.
  platform::Result<> Commit();

 private:
  platform::WString path_;
  uint64_t max_bytes_;
  uint64_t received_ = 0;
  bool too_large_ = false;
  std::unique_ptr<platform::ReplacingFile> part_;
};

}  // namespace web_client
