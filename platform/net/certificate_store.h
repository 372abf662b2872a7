// A store of trusted certificates that costs what the chains verified against it need: the PEM
// texts are indexed by subject without decoding their certificates, and a certificate is decoded the
// first time a verification asks for its subject, then kept.
#pragma once

#include <openssl/x509.h>

#include <memory>
#include <string>
#include <vector>

namespace platform {

struct X509StoreRelease {
  void operator()(X509_STORE* store) const { X509_STORE_free(store); }
};
using X509StoreRef = std::unique_ptr<X509_STORE, X509StoreRelease>;

// A store trusting every certificate ("CERTIFICATE" or "X509 CERTIFICATE" block) of the texts. A block
// that is not a whole certificate is skipped and costs no other. Verifications may use the store from
// many threads at once. Null only when OpenSSL cannot make a store.
X509StoreRef NewCertificateStore(std::vector<std::string> pem_texts);

}  // namespace platform
