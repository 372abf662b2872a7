#include "downloader/index_file.h"

#include <cstring>
#include <string_view>
#include <utility>
#include <nlohmann/json.hpp>

#include "downloader/file_util.h"
#include "platform/core/json_parse.h"

namespace shuttle {
namespace {

constexpr char kMagic[] = "SHUTTLE:SEGMENT-DOWNLOAD(2.0)";
constexpr size_t kMagicLength = sizeof kMagic - 1;
// Far above the index of any real download (a 10 GiB file in 10 MiB slices records about 70 KiB),
// far below what would strain the memory that reading the whole file takes.
constexpr int64_t kMostIndexBytes = 1 << 20;

}  // namespace

Result ReadIndexFile(const std::string& path, nlohmann::json& record, std::string& problem) {
  std::unique_ptr<platform::HostFile> file = open_file(path, platform::HostFileMode::kRead);
  if (!file) return OPEN_INDEX_FILE_FAILED;
  const int64_t length = file->Length();
  if (length < 0) return OPEN_INDEX_FILE_FAILED;
  if (length > kMostIndexBytes) {
    problem = "the index file is larger than any index (" + std::to_string(length) + " bytes)";
    return INVALID_INDEX_FORMAT;
  }
  std::string bytes(static_cast<size_t>(length), '\0');
  int64_t read = 0;
  while (read < length) {
    const int64_t n = file->ReadAt(read, bytes.data() + read, length - read);
    if (n <= 0) break;
    read += n;
  }
  bytes.resize(static_cast<size_t>(read));
  if (bytes.size() < kMagicLength || std::memcmp(bytes.data(), kMagic, kMagicLength) != 0) return INVALID_INDEX_FORMAT;
  // The JSON ends at the first zero byte, if any.
  const size_t text_end = bytes.find('\0', kMagicLength);
  const std::string_view text(bytes.data() + kMagicLength,
                              (text_end == std::string::npos ? bytes.size() : text_end) - kMagicLength);
  platform::ParsedJson<nlohmann::json> parsed = platform::ParseJsonText(text);
  if (!parsed.ok()) {
    problem = parsed.message;
    return INVALID_INDEX_FORMAT;
  }
  record = std::move(parsed.value);
  return SUCCESSED;
}

bool WriteIndexFile(const std::string& path, const nlohmann::json& record) {
  std::string text = kMagic;
  try {
    text += record.dump();
  } catch (const nlohmann::json::exception&) {
    return false;  // a text of the record is not UTF-8
  }
  // Written beside it and put in its place: a run killed while writing leaves the index before or
  // after, never a torn one that would make the next run fetch everything again.
  const std::string written = path + ".tmp";
  std::unique_ptr<platform::HostFile> file = open_file(written, platform::HostFileMode::kCreateReadWrite);
  if (!file) return false;
  const bool whole = file->WriteAllAt(0, text.data(), static_cast<int64_t>(text.size())).ok();
  file.reset();
  if (whole && platform::RenameReplacing(written, path).ok()) return true;
  platform::DeleteHostFile(written);
  return false;
}

}  // namespace shuttle
