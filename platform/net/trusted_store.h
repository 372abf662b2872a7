// The machine's trusted certificates parsed once for the whole process: every TLS connection, of
// either HTTP stack, verifies against one store until the certificate files change.
#pragma once

#include <openssl/x509.h>

#include <memory>
#include <string>

namespace platform {

struct X509StoreRelease {
  void operator()(X509_STORE* store) const { X509_STORE_free(store); }
};
using X509StoreRef = std::unique_ptr<X509_STORE, X509StoreRelease>;

// A reference to the store of TrustedCertificateFiles()' certificates. The same store is handed out
// while those files keep their identity (the list, and each file's inode, size and change times);
// the first call after a change, or in another machine root, parses them again. Holders only read
// the store, as verification does, which many threads may do at once. Null only when OpenSSL cannot
// make a store.
X509StoreRef TrustedCertificateStore();

// What tells the present state of those files from another without reading them: the list, and
// each file's inode, size and change times. Equal texts stand for the same store.
std::string TrustedCertificateIdentity();

}  // namespace platform
