/*
 * Generates a fresh TLS identity with OpenSSL: a self-signed P-256 certificate authority and a
 * P-256 server certificate that it signs for the given names. NewCertificate fills in the fields
 * both certificates share, AddExtension attaches X.509v3 extensions in an issuer-and-subject
 * context, and MakeServerIdentity builds the CA first, then the server certificate, signs both
 * with the CA key and exports the CA as PEM. On any failure the identity comes back with null
 * members, which callers detect through `cert`.
 */
#include "tools/devserver/certificates.h"

#include <arpa/inet.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

namespace devserver {
namespace {

using Cert = std::unique_ptr<X509, X509Free>;
using Key = std::unique_ptr<EVP_PKEY, PkeyFree>;

// Thirty days from now; notBefore is set one hour in the past instead.
constexpr long kValiditySeconds = 30L * 24 * 3600;

Key NewKey() { return Key(EVP_EC_gen("P-256")); }

// The context carries both issuer and subject, so "hash" can derive the subject key identifier
// from the certificate's key and "keyid:always" can copy the issuer's. The extension is appended
// at the end (-1) and freed here because X509_add_ext stores a copy.
bool AddExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (!ext) return false;
  const bool added = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return added;
}

// A certificate for `key` named `common_name`, to be signed by the issuer (itself when null).
Cert NewCertificate(EVP_PKEY* key, const std::string& common_name, X509* issuer) {
  Cert cert(X509_new());
  if (!cert) return nullptr;
  // The version field is zero-based, so 2 means X.509 v3, which extensions require.
  X509_set_version(cert.get(), 2);
  unsigned char serial[16];
  RAND_bytes(serial, sizeof serial);
  serial[0] &= 0x7f;  // a positive number
  // The 16 random bytes become the serial number, which is positive in DER because of the cleared
  // top bit.
  BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(number, X509_get_serialNumber(cert.get()));
  BN_free(number);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), kValiditySeconds);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Tessaro stand-in"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1, 0);
  // With no issuer the certificate names itself as issuer, making it self-signed.
  X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name);
  return cert;
}

std::string SubjectAltNames(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) {
    in_addr address;
    if (!text.empty()) text += ",";
    text += (inet_pton(AF_INET, name.c_str(), &address) == 1 ? "IP:" : "DNS:") + name;
  }
  return text;
}

// The PEM text of the certificate, or an empty string when the memory BIO cannot be made or
// written.
std::string ToPem(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  if (!bio) return {};
  std::string pem;
  if (PEM_write_bio_X509(bio, cert) == 1) {
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    pem.assign(data, static_cast<size_t>(size));
  }
  BIO_free(bio);
  return pem;
}

}  // namespace

// Empty names give an empty identity, since the first name becomes the server certificate's common
// name.
ServerIdentity MakeServerIdentity(const std::vector<std::string>& names) {
  ServerIdentity identity;
  Key ca_key = NewKey();
  Key key = NewKey();
  if (!ca_key || !key || names.empty()) return identity;

  Cert ca = NewCertificate(ca_key.get(), "Tessaro stand-in CA", nullptr);
  // Every extension is added before X509_sign, because the signature covers them. The CA's subject
  // key identifier must exist before the server certificate asks for "keyid:always".
  if (!ca || !AddExtension(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE") ||
      !AddExtension(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign") ||
      !AddExtension(ca.get(), ca.get(), NID_subject_key_identifier, "hash") ||
      X509_sign(ca.get(), ca_key.get(), EVP_sha256()) == 0) {
    return identity;
  }
  Cert cert = NewCertificate(key.get(), names.front(), ca.get());
  if (!cert || !AddExtension(cert.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE") ||
      !AddExtension(cert.get(), ca.get(), NID_key_usage, "critical,digitalSignature,keyEncipherment") ||
      !AddExtension(cert.get(), ca.get(), NID_ext_key_usage, "serverAuth") ||
      !AddExtension(cert.get(), ca.get(), NID_subject_alt_name, SubjectAltNames(names)) ||
      !AddExtension(cert.get(), ca.get(), NID_authority_key_identifier, "keyid:always") ||
      X509_sign(cert.get(), ca_key.get(), EVP_sha256()) == 0) {
    return identity;
  }
  // The PEM is taken first; when it is empty the certificates and key are never moved in, so the
  // caller sees a null `cert`.
  identity.ca_pem = ToPem(ca.get());
  if (identity.ca_pem.empty()) return identity;
  identity.ca = std::move(ca);
  identity.cert = std::move(cert);
  identity.key = std::move(key);
  return identity;
}

}  // namespace devserver
