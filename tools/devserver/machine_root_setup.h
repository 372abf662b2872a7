// What the stand-in leaves in the machine root it serves: its CA among the trusted certificates,
// and its URLs and signing key merged into settings.json (the file's other keys stay).
#pragma once

#include <filesystem>
#include <string>

namespace devserver {

struct Ports {
  int production = 0;
  int test = 0;
  int control = 0;
  int packages = 0;      // the package host, plain HTTP
  int packages_tls = 0;  // the package host over TLS
  int proxy = 0;         // the CONNECT proxy
  int analytics = 0;     // the analytics endpoint (TCP)
  int diagnosis = 0;       // the diagnosis upload endpoint: production
  int diagnosis_test = 0;  // and test
};

// <root>/certificates/tessaro-devserver.pem, replacing the one of an earlier run.
bool TrustCertificate(const std::filesystem::path& root, const std::string& ca_pem, std::string* error);

// Every service's production URL on the production port, test URL on the test port (the diagnosis
// upload's on its own two ports), the key, and the analytics server's host and port.
bool MergeSettings(const std::filesystem::path& root, const Ports& ports, const std::string& signing_key,
                   std::string* error);

}  // namespace devserver
