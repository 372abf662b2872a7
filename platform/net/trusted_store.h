// The machine's trusted certificates read once for the whole process: every TLS connection, of
// either HTTP stack, verifies against one store until the certificate files change.
#pragma once

#include <string>

#include "platform/net/certificate_store.h"

namespace platform {

// A reference to the store of TrustedCertificateFiles()' certificates. The same store is handed out
// while those files keep their identity (the list, and each file's inode, size and change times);
// the first call after a change, or in another machine root, reads them again. A certificate is
// decoded only when a verification first needs it (NewCertificateStore). Holders only verify
// against the store, which many threads may do at once. Null only when OpenSSL cannot make a store.
X509StoreRef TrustedCertificateStore();

// What tells the present state of those files from another without reading them: the list, and
// each file's inode, size and change times. Equal texts stand for the same store.
std::string TrustedCertificateIdentity();

}  // namespace platform
