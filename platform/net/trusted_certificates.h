// The certificate authorities this machine trusts, for every TLS connection the system makes.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace platform {

// The files the machine's trust is made of, in bundle order: the machine root's certificates/*.pem
// in name order (the stand-in services put their CA there), then the host's system bundle (listed
// whether it is there or not).
std::vector<std::filesystem::path> TrustedCertificateFiles();

// One PEM bundle of those files. Read afresh on every call, so a certificate added while the
// process runs counts from the next connection on. A file that cannot be read adds nothing.
std::string TrustedCertificatesPem();

}  // namespace platform
