// The certificate authorities this machine trusts, for every TLS connection the system makes.
#pragma once

#include <string>

namespace platform {

// One PEM bundle: the machine root's certificates/*.pem in name order (the stand-in services put
// their CA there), then the host's system bundle. Read afresh on every call, so a certificate
// added while the process runs counts from the next connection on. A file that cannot be read
// adds nothing.
std::string TrustedCertificatesPem();

}  // namespace platform
