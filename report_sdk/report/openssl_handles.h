// OpenSSL objects owned by unique pointers.
#pragma once

#include <memory>

#include <openssl/bio.h>
#include <openssl/evp.h>

namespace report_sdk {

// Deleter for all four handles below: overload resolution on the pointer type picks the matching
// OpenSSL free function.
struct OpenSslFree {
  // BIO_free_all also frees any BIOs chained after this one.
  void operator()(BIO* bio) const { BIO_free_all(bio); }
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
  void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
  void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};

using BioHandle = std::unique_ptr<BIO, OpenSslFree>;
using PkeyHandle = std::unique_ptr<EVP_PKEY, OpenSslFree>;
using PkeyContextHandle = std::unique_ptr<EVP_PKEY_CTX, OpenSslFree>;
using CipherContextHandle = std::unique_ptr<EVP_CIPHER_CTX, OpenSslFree>;

}  // namespace report_sdk
