#include "platform/net/trusted_certificates.h"

#include <algorithm>
#include <string>
#include <vector>

#include "platform/core/machine_root.h"
#include "platform/core/small_file.h"

namespace platform {
namespace fs = std::filesystem;
namespace {

// Debian's bundle of the system's trusted authorities.
constexpr char kSystemBundle[] = "/etc/ssl/certs/ca-certificates.crt";

void AppendFile(const fs::path& path, std::string& bundle) {
  const std::string pem = ReadSmallFile(path).value_or(std::string());
  if (pem.empty()) return;
  bundle += pem;
  // A file without a final newline gets one, so its last line never runs into the first line of
  // the next file.
  if (bundle.back() != '\n') bundle += '\n';
}

}  // namespace

std::vector<fs::path> TrustedCertificateFiles() {
  std::vector<fs::path> files;
  std::error_code ec;
  // A certificates folder that is missing or fails to list stops the loop with ec set, leaving
  // only the system bundle.
  for (fs::directory_iterator it(MachineRootDir() / "certificates", ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() == ".pem" && it->is_regular_file(ec)) files.push_back(it->path());
  }
  std::sort(files.begin(), files.end());
  files.emplace_back(kSystemBundle);
  return files;
}

std::string TrustedCertificatesPem() {
  std::string bundle;
  for (const fs::path& path : TrustedCertificateFiles()) AppendFile(path, bundle);
  return bundle;
}

}  // namespace platform
