#include "platform/net/trusted_certificates.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/core/machine_root.h"

namespace platform {
namespace fs = std::filesystem;
namespace {

// Debian's bundle of the system's trusted authorities.
constexpr char kSystemBundle[] = "/etc/ssl/certs/ca-certificates.crt";

void AppendFile(const fs::path& path, std::string& bundle) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return;
  std::stringstream text;
  text << in.rdbuf();
  std::string pem = text.str();
  if (pem.empty()) return;
  bundle += pem;
  if (bundle.back() != '\n') bundle += '\n';
}

}  // namespace

std::string TrustedCertificatesPem() {
  std::vector<fs::path> own;
  std::error_code ec;
  for (fs::directory_iterator it(MachineRootDir() / "certificates", ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() == ".pem" && it->is_regular_file(ec)) own.push_back(it->path());
  }
  std::sort(own.begin(), own.end());
  std::string bundle;
  for (const fs::path& path : own) AppendFile(path, bundle);
  AppendFile(kSystemBundle, bundle);
  return bundle;
}

}  // namespace platform
