// The stand-in's TLS identity: a certificate authority made at start and a server certificate it
// signs for the loopback names. The CA's certificate goes into the machine root, so the clients
// there trust the stand-in and nothing else of it.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <vector>

namespace devserver {

struct X509Free {
  void operator()(X509* cert) const { X509_free(cert); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};

struct ServerIdentity {
  std::unique_ptr<X509, X509Free> ca;
  std::unique_ptr<X509, X509Free> cert;
  std::unique_ptr<EVP_PKEY, PkeyFree> key;  // the server certificate's
  std::string ca_pem;
};

// Names are DNS names or IPv4 addresses ("127.0.0.1", "localhost"). Null members on failure.
ServerIdentity MakeServerIdentity(const std::vector<std::string>& names);

}  // namespace devserver
