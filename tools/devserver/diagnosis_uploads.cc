/*
 * Keeps uploaded diagnosis archives on disk under folder_, with a list of what was stored and a
 * count of refusals, all under one mutex. Store matches the remote path against a fixed pattern
 * before it builds a file name, writes the content and appends an entry.
 */
#include "tools/devserver/diagnosis_uploads.h"

#include <regex>
#include <system_error>
#include <nlohmann/json.hpp>

#include "platform/core/file_write.h"
#include "tools/devserver/digests.h"

namespace devserver {

bool IsDiagnosisRemotePath(std::string_view remote_path) {
  // Only digits, lower-case hex, slashes and fixed words can match, so no segment can be ".." and
  // regex_match needs the whole text to match.
  static const std::regex form(R"(tessaro/diagnosis/[0-9]{4}/[0-9]{2}/[0-9]{2}/[0-9a-f]{32}/[0-9]{17}\.7z)");
  return std::regex_match(remote_path.begin(), remote_path.end(), form);
}

bool DiagnosisUploads::Store(const std::string& remote_path, const std::string& content, const std::string& listener,
                             std::string* error) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!IsDiagnosisRemotePath(remote_path)) {
    ++refused_;
    *error = "remote_path is not tessaro/diagnosis/YYYY/MM/DD/<guid>/<id>.7z";
    return false;
  }
  const std::filesystem::path file = folder_ / remote_path;
  std::error_code ec;
  // The error is ignored: a folder that cannot be made shows up as a failed write below.
  std::filesystem::create_directories(file.parent_path(), ec);
  if (platform::WriteHostFile(file, content) != 0) {
    ++refused_;
    *error = "cannot store " + file.string();
    return false;
  }
  // Appended even for a path stored before, so a second upload of one path is listed twice while
  // the file keeps only the last.
  stored_.push_back({{"remote_path", remote_path},
                     {"listener", listener},
                     {"size", content.size()},
                     {"sha256", Sha256Hex(content)},
                     {"file", file.string()}});
  return true;
}

void DiagnosisUploads::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  stored_.clear();
  refused_ = 0;
}

nlohmann::json DiagnosisUploads::ToJson() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return {{"uploads", stored_.size()}, {"refused", refused_}, {"stored", stored_}};
}

}  // namespace devserver
