// A store that finds its certificates by subject when a chain asks for them: the same chains accepted
// and refused as a store holding every certificate whole, and damage that costs only itself.
#include "platform/net/certificate_store.h"

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// These deleters let unique_ptr free test certificates and keys with their OpenSSL free functions.
struct CertFree {
  void operator()(X509* cert) const { X509_free(cert); }
};
struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Cert = std::unique_ptr<X509, CertFree>;
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;

// A certificate together with its own key pair; that key signs every certificate that names this
// identity as its issuer.
struct Identity {
  Cert cert;
  Key key;
};

// The context names both issuer and subject, so that the "hash" and "keyid:always" values can be
// worked out from their keys. The extension is appended at the end (-1), and the temporary is
// freed afterwards.
void AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  // An ASSERT in a void helper returns only from the helper: the certificate is left without this
  // extension, and the test is marked failed.
  ASSERT_NE(extension, nullptr);
  X509_add_ext(cert, extension, -1);
  X509_EXTENSION_free(extension);
}

// A certificate named CN=`name`, signed by `issuer` (itself when null); an authority when `ca`.
Identity Issue(const std::string& name, const Identity* issuer, bool ca) {
  // The counter is shared by every call, so each certificate made in the process gets a serial
  // number of its own.
  static long serial = 1;
  Identity made{Cert(X509_new()), Key(EVP_EC_gen("P-256"))};
  X509* cert = made.cert.get();
  // Version value 2 means X.509 v3, the version that carries extensions.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial++);
  // The certificate is valid from an hour ago until an hour from now, so it verifies now despite
  // small differences in clock.
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
  X509_set_pubkey(cert, made.key.get());
  X509_NAME_add_entry_by_txt(X509_get_subject_name(cert), "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(name.c_str()), -1, -1, 0);
  // With no issuer the certificate is self-signed: its issuer name and its signing key are its
  // own.
  X509* signer = issuer ? issuer->cert.get() : cert;
  X509_set_issuer_name(cert, X509_get_subject_name(signer));
  AddExtension(cert, signer, NID_basic_constraints, ca ? "critical,CA:TRUE" : "critical,CA:FALSE");
  AddExtension(cert, signer, NID_subject_key_identifier, "hash");
  // Only issued certificates carry an authority key identifier, which ties each of them to the
  // subject key identifier of its signer.
  if (issuer) AddExtension(cert, signer, NID_authority_key_identifier, "keyid:always");
  X509_sign(cert, issuer ? issuer->key.get() : made.key.get(), EVP_sha256());
  return made;
}

std::string Pem(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  // data points into the BIO's buffer, so it is copied into the string before BIO_free releases
  // that buffer.
  const long size = BIO_get_mem_data(bio, &data);
  std::string pem(data, static_cast<size_t>(size));
  BIO_free(bio);
  return pem;
}

std::string Der(X509* cert) {
  unsigned char* data = nullptr;
  // When given a null pointer, i2d_X509 allocates the output itself; it is copied into the string
  // and then freed.
  const int size = i2d_X509(cert, &data);
  std::string der(reinterpret_cast<char*>(data), static_cast<size_t>(size));
  OPENSSL_free(data);
  return der;
}

// Wraps any bytes in a PEM block under any label, to build blocks that hold no certificate or are
// not certificate blocks at all.
std::string PemBlock(const std::string& label, const std::string& bytes) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio(bio, label.c_str(), "", reinterpret_cast<const unsigned char*>(bytes.data()),
                static_cast<long>(bytes.size()));
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  std::string pem(data, static_cast<size_t>(size));
  BIO_free(bio);
  return pem;
}

// `cert`'s encoding with its public key's tag spoilt: the subject before it still reads, the
// certificate no longer decodes.
std::string BrokenAfterSubject(X509* cert) {
  std::string der = Der(cert);
  unsigned char* key = nullptr;
  const int key_size = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(cert), &key);
  // Finds the public key's own encoding inside the certificate's DER. Its first byte, a SEQUENCE
  // tag, becomes 0x31 (a SET tag), so a parser still reads the subject that comes before it but
  // fails on the key.
  const size_t at = der.find(std::string(reinterpret_cast<char*>(key), static_cast<size_t>(key_size)));
  OPENSSL_free(key);
  // If the key's encoding is not found, the DER is returned unchanged.
  if (at != std::string::npos) der[at] = 0x31;
  return der;
}

// Verifies `leaf` against the store, with `sent` as the chain a peer would send along.
bool Verifies(X509_STORE* store, X509* leaf, const std::vector<X509*>& sent = {}) {
  // The sent certificates are pushed without being copied; sk_X509_free frees only the stack, so
  // the callers keep ownership of the certificates.
  STACK_OF(X509)* chain = sk_X509_new_null();
  for (X509* cert : sent) sk_X509_push(chain, cert);
  X509_STORE_CTX* context = X509_STORE_CTX_new();
  // The && short-circuits, so a failed init skips verification and counts as refused.
  const bool ok = X509_STORE_CTX_init(context, store, leaf, chain) == 1 && X509_verify_cert(context) == 1;
  X509_STORE_CTX_free(context);
  sk_X509_free(chain);
  return ok;
}

// Each test gets five fresh identities. Members are initialized in the order they are declared, so
// root_ exists before it signs intermediate_, and intermediate_ exists before it signs leaf_.
class CertificateStore : public ::testing::Test {
 protected:
  Identity root_ = Issue("Test Root", nullptr, true);
  Identity impostor_ = Issue("Test Root", nullptr, true);  // the root's name, another key
  Identity intermediate_ = Issue("Test Intermediate", &root_, true);
  Identity leaf_ = Issue("leaf.test", &intermediate_, false);
  Identity stranger_ = Issue("Stranger Root", nullptr, true);
};

// The chain leaf → intermediate → root must be built from what the store finds by name. This works
// whether the two share a text, whether the intermediate comes from the peer, and even when an
// impostor with the root's name is stored first. It fails without the real root or without the
// intermediate.
TEST_F(CertificateStore, ChainsAreBuiltFromTheCertificatesFoundByName) {
  const std::string root = Pem(root_.cert.get());
  const std::string intermediate = Pem(intermediate_.cert.get());
  struct Case {
    const char* what;
    std::vector<std::string> texts;
    bool sent_intermediate;
    bool verifies;
  } cases[] = {
      {"root and intermediate stored", {root + intermediate}, false, true},
      {"stored in separate texts", {intermediate, root}, false, true},
      {"root stored, intermediate sent by the peer", {root}, true, true},
      {"the root's name under another key, then the root", {Pem(impostor_.cert.get()) + root}, true, true},
      {"only the root's name under another key", {Pem(impostor_.cert.get())}, true, false},
      {"intermediate neither stored nor sent", {root}, false, false},
      {"an unknown issuer", {Pem(stranger_.cert.get()) + intermediate}, false, false},
      {"nothing stored", {}, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const platform::X509StoreRef store = platform::NewCertificateStore(c.texts);
    ASSERT_TRUE(store);
    std::vector<X509*> sent;
    if (c.sent_intermediate) sent.push_back(intermediate_.cert.get());
    // Errors left over from an earlier case must not count against this one.
    ERR_clear_error();
    EXPECT_EQ(Verifies(store.get(), leaf_.cert.get(), sent), c.verifies);
    // Found certificates stay in the store: the second verification finds them there.
    EXPECT_EQ(Verifies(store.get(), leaf_.cert.get(), sent), c.verifies);
    // Only success is checked for an empty error queue, because a refusal leaves errors of its
    // own.
    if (c.verifies) {
      EXPECT_EQ(ERR_peek_error(), 0u) << "a lookup left an error for the handshake";
    }
  }
}

// A damaged block must not hide the certificates around it, and reading or looking up must leave
// nothing on OpenSSL's error queue.
TEST_F(CertificateStore, ADamagedBlockCostsOnlyItself) {
  const std::string root = Pem(root_.cert.get());
  const std::string intermediate = Pem(intermediate_.cert.get());
  struct Case {
    const char* what;
    std::string damage;
  } cases[] = {
      {"not base64", "-----BEGIN CERTIFICATE-----\n@@@ not base64 @@@\n-----END CERTIFICATE-----\n"},
      {"no certificate inside", PemBlock("CERTIFICATE", "not a certificate")},
      {"the root's name before a body that does not decode",
       PemBlock("CERTIFICATE", BrokenAfterSubject(root_.cert.get()))},
      {"a key, not a certificate", PemBlock("PRIVATE KEY", "key bytes")},
  };
  // The intermediate and root survive only if each damaged block is skipped on its own, without
  // ending the read of its text.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ERR_clear_error();
    // The damage first in a text, between two certificates, and last, before a block never ended.
    const platform::X509StoreRef store = platform::NewCertificateStore(
        {c.damage + intermediate, "junk\n" + c.damage + root + c.damage + "-----BEGIN CERTIFICATE-----\nMIIB\n"});
    ASSERT_TRUE(store);
    EXPECT_EQ(ERR_peek_error(), 0u) << "reading the texts left an error for the thread's next TLS call";
    EXPECT_TRUE(Verifies(store.get(), leaf_.cert.get()));
    EXPECT_EQ(ERR_peek_error(), 0u) << "a lookup left an error for the handshake";
  }
}

// The same root DER is wrapped under three labels, and only the first store can anchor the chain
// when the intermediate is sent along.
TEST_F(CertificateStore, OnlyCertificateBlocksAreTrusted) {
  // The old label is still a certificate; a block with another label is not, whatever it holds.
  const std::string root_der = Der(root_.cert.get());
  EXPECT_TRUE(Verifies(platform::NewCertificateStore({PemBlock("X509 CERTIFICATE", root_der)}).get(),
                       leaf_.cert.get(), {intermediate_.cert.get()}));
  EXPECT_FALSE(Verifies(platform::NewCertificateStore({PemBlock("TRUSTED CERTIFICATE", root_der)}).get(),
                        leaf_.cert.get(), {intermediate_.cert.get()}));
  EXPECT_FALSE(Verifies(platform::NewCertificateStore({PemBlock("PUBLIC KEY", root_der)}).get(), leaf_.cert.get(),
                        {intermediate_.cert.get()}));
}

// Eight threads each verify 25 times against one store made just before, so their first lookups by
// subject run at the same time. Every one of the 200 verifications must succeed.
TEST_F(CertificateStore, ManyThreadsVerifyAgainstOneFreshStore) {
  const platform::X509StoreRef store =
      platform::NewCertificateStore({Pem(stranger_.cert.get()), Pem(intermediate_.cert.get()), Pem(root_.cert.get())});
  ASSERT_TRUE(store);
  std::atomic<int> failed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 25; ++i) {
        if (!Verifies(store.get(), leaf_.cert.get())) ++failed;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failed.load(), 0);
}

// The host's own bundle, as it is: every certificate that decodes whole is found by its name.
TEST(SystemCertificates, EachIsFoundByItsSubject) {
  std::ifstream file("/etc/ssl/certs/ca-certificates.crt", std::ios::binary);
  // On a host without a bundle at this path, the test is skipped rather than failed.
  if (!file) GTEST_SKIP() << "the host has no certificate bundle";
  std::stringstream read;
  read << file.rdbuf();
  const std::string bundle = read.str();
  const platform::X509StoreRef store = platform::NewCertificateStore({bundle});
  ASSERT_TRUE(store);
  X509_STORE_CTX* context = X509_STORE_CTX_new();
  // A context with no leaf and no chain is enough to ask the store for certificates by subject.
  ASSERT_EQ(X509_STORE_CTX_init(context, store.get(), nullptr, nullptr), 1);
  BIO* bio = BIO_new_mem_buf(bundle.data(), static_cast<int>(bundle.size()));
  int whole = 0;
  int missed = 0;
  // The loop reads certificates until the end of the data, or until the first block that does not
  // decode; whole counts the certificates read before that point.
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    ++whole;
    // get1_certs returns references that the caller owns, freed below with pop_free; it returns
    // null when nothing matches.
    STACK_OF(X509)* found = X509_STORE_CTX_get1_certs(context, X509_get_subject_name(cert));
    bool same = false;
    // X509_cmp compares whole certificates, so another certificate with the same subject does not
    // count as found.
    for (int i = 0; found && i < sk_X509_num(found); ++i) same = same || X509_cmp(sk_X509_value(found, i), cert) == 0;
    if (!same) ++missed;
    sk_X509_pop_free(found, X509_free);
    X509_free(cert);
  }
  // The read that ends the loop leaves an error on the queue, and it is cleared so it does not
  // reach later tests.
  ERR_clear_error();
  BIO_free(bio);
  X509_STORE_CTX_free(context);
  EXPECT_GT(whole, 0);
  EXPECT_EQ(missed, 0) << "of " << whole;
}

}  // namespace
