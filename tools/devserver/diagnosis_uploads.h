// The diagnosis upload endpoint's store: each archive uploaded under a well-formed remote path is
// kept at <root>/diagnosis_uploads/<remote path> and counted.
//
// A remote path is "tessaro/diagnosis/YYYY/MM/DD/<32 lower-case hex digits>/<17 digits>.7z"; any
// other text is refused before it names a file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace devserver {

inline constexpr char kDiagnosisUploadsFolder[] = "diagnosis_uploads";

bool IsDiagnosisRemotePath(std::string_view remote_path);

class DiagnosisUploads {
 public:
  explicit DiagnosisUploads(std::filesystem::path root) : folder_(std::move(root) / kDiagnosisUploadsFolder) {}

  // Stores the archive (replacing an earlier one of the same path); false with `error` set when the
  // path is not a remote path or the file cannot be written. Every call is counted.
  bool Store(const std::string& remote_path, const std::string& content, const std::string& listener,
             std::string* error);
  void Clear();
  // {"uploads": N, "refused": N, "stored": [{"remote_path", "listener", "size", "sha256", "file"}...]},
  // oldest first.
  nlohmann::json ToJson() const;

 private:
  const std::filesystem::path folder_;
  mutable std::mutex mutex_;
  std::vector<nlohmann::json> stored_;
  uint64_t refused_ = 0;
};

}  // namespace devserver
