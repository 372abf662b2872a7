#include "platform/net/certificate_store.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>
#include <string_view>

namespace platform {
namespace {

struct NameRelease {
  void operator()(X509_NAME* name) const { X509_NAME_free(name); }
};
struct CertRelease {
  void operator()(X509* cert) const { X509_free(cert); }
};

// One DER element: where it begins, where its contents begin, and where it ends.
struct Element {
  unsigned char tag = 0;
  const unsigned char* begin = nullptr;
  const unsigned char* contents = nullptr;
  const unsigned char* end = nullptr;
};

// The element at `at`, if one lies whole before `end`. Only what a certificate's outer fields use:
// one-byte tags and definite lengths.
std::optional<Element> ElementAt(const unsigned char* at, const unsigned char* end) {
  if (end - at < 2 || (at[0] & 0x1f) == 0x1f) return std::nullopt;
  Element element;
  element.tag = at[0];
  element.begin = at;
  size_t size = at[1];
  at += 2;
  if (size & 0x80) {
    const size_t bytes = size & 0x7f;
    if (bytes == 0 || bytes > 4 || static_cast<size_t>(end - at) < bytes) return std::nullopt;
    size = 0;
    for (size_t i = 0; i < bytes; ++i) size = size << 8 | *at++;
  }
  if (size > static_cast<size_t>(end - at)) return std::nullopt;
  element.contents = at;
  element.end = at + size;
  return element;
}

constexpr unsigned char kSequence = 0x30;
constexpr unsigned char kInteger = 0x02;
constexpr unsigned char kVersion = 0xa0;  // [0] EXPLICIT, absent in version 1

// The subject of a certificate, read from its encoding without decoding the rest: the sixth field of
// the signed part (version, serial number, signature algorithm, issuer, validity, subject).
X509_NAME* SubjectOf(const std::vector<unsigned char>& der) {
  const unsigned char* const end = der.data() + der.size();
  const std::optional<Element> certificate = ElementAt(der.data(), end);
  if (!certificate || certificate->tag != kSequence) return nullptr;
  const std::optional<Element> signed_part = ElementAt(certificate->contents, certificate->end);
  if (!signed_part || signed_part->tag != kSequence) return nullptr;
  std::optional<Element> field = ElementAt(signed_part->contents, signed_part->end);
  if (field && field->tag == kVersion) field = ElementAt(field->end, signed_part->end);
  for (unsigned char tag : {kInteger, kSequence, kSequence, kSequence}) {
    if (!field || field->tag != tag) return nullptr;
    field = ElementAt(field->end, signed_part->end);
  }
  if (!field || field->tag != kSequence) return nullptr;
  const unsigned char* at = field->begin;
  return d2i_X509_NAME(nullptr, &at, static_cast<long>(field->end - field->begin));
}

bool IsCertificateBlock(const char* name, const char* header) {
  if (std::strcmp(name, PEM_STRING_X509) != 0 && std::strcmp(name, PEM_STRING_X509_OLD) != 0) return false;
  // An encrypted block would need a password; it is no trusted certificate.
  EVP_CIPHER_INFO cipher;
  return PEM_get_EVP_CIPHER_INFO(const_cast<char*>(header), &cipher) == 1 && cipher.cipher == nullptr;
}

// The certificates of the texts by subject, each decoded when first asked for.
class Index {
 public:
  void Add(std::string_view pem) {
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    if (!bio) return;
    for (;;) {
      const size_t left = BIO_ctrl_pending(bio);
      char* name = nullptr;
      char* header = nullptr;
      unsigned char* data = nullptr;
      long size = 0;
      const bool read = PEM_read_bio(bio, &name, &header, &data, &size) == 1;
      if (read && IsCertificateBlock(name, header)) AddEntry(std::vector<unsigned char>(data, data + size));
      OPENSSL_free(name);
      OPENSSL_free(header);
      OPENSSL_free(data);
      // A damaged block is passed over; the end of the text is where nothing more is read.
      if (!read && (BIO_ctrl_pending(bio) == 0 || BIO_ctrl_pending(bio) == left)) break;
    }
    BIO_free(bio);
  }

  void Sort() {
    std::stable_sort(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) {
      return X509_NAME_cmp(a.subject.get(), b.subject.get()) < 0;
    });
  }

  // The certificates named `subject` that decode, owned by the index.
  std::vector<X509*> Find(const X509_NAME* subject) {
    auto [first, last] = std::equal_range(entries_.begin(), entries_.end(), subject, Less{});
    std::vector<X509*> found;
    std::lock_guard<std::mutex> hold(mutex_);
    for (auto it = first; it != last; ++it) {
      if (!it->cert && !it->undecodable) {
        const unsigned char* at = it->der.data();
        it->cert.reset(d2i_X509(nullptr, &at, static_cast<long>(it->der.size())));
        it->undecodable = !it->cert;
      }
      if (it->cert) found.push_back(it->cert.get());
    }
    return found;
  }

 private:
  struct Entry {
    std::unique_ptr<X509_NAME, NameRelease> subject;
    std::vector<unsigned char> der;
    std::unique_ptr<X509, CertRelease> cert;  // under mutex_
    bool undecodable = false;                 // under mutex_
  };
  struct Less {
    bool operator()(const Entry& entry, const X509_NAME* name) const { return X509_NAME_cmp(entry.subject.get(), name) < 0; }
    bool operator()(const X509_NAME* name, const Entry& entry) const { return X509_NAME_cmp(name, entry.subject.get()) < 0; }
  };

  void AddEntry(std::vector<unsigned char> der) {
    Entry entry;
    entry.subject.reset(SubjectOf(der));
    if (!entry.subject) return;
    entry.der = std::move(der);
    entries_.push_back(std::move(entry));
  }

  std::vector<Entry> entries_;  // sorted by subject once built; only the decoded part changes after
  std::mutex mutex_;
};

// Puts every certificate of the asked name into the store, where the verification chooses among
// them as it would among certificates added whole, and so finds them there the next time.
int FindBySubject(X509_LOOKUP* lookup, X509_LOOKUP_TYPE type, const X509_NAME* name, X509_OBJECT* found) {
  if (type != X509_LU_X509) return 0;
  auto* index = static_cast<Index*>(X509_LOOKUP_get_method_data(lookup));
  X509_STORE* store = X509_LOOKUP_get_store(lookup);
  // A certificate that does not decode must not leave an error for the handshake to find.
  ERR_set_mark();
  X509* first = nullptr;
  for (X509* cert : index->Find(name)) {
    if (X509_STORE_add_cert(store, cert) == 1 && !first) first = cert;
  }
  ERR_pop_to_mark();
  if (!first || X509_OBJECT_set1_X509(found, first) != 1) return 0;
  // Handed over borrowed, as the library's own lookups hand theirs: the caller takes its own
  // reference, and the index keeps the certificate while the store lives.
  X509_free(first);
  return 1;
}

void FreeIndex(X509_LOOKUP* lookup) { delete static_cast<Index*>(X509_LOOKUP_get_method_data(lookup)); }

X509_LOOKUP_METHOD* LookupMethod() {
  static X509_LOOKUP_METHOD* const method = [] {
    X509_LOOKUP_METHOD* made = X509_LOOKUP_meth_new("certificates by subject");
    if (made && (X509_LOOKUP_meth_set_get_by_subject(made, FindBySubject) != 1 ||
                 X509_LOOKUP_meth_set_free(made, FreeIndex) != 1)) {
      X509_LOOKUP_meth_free(made);
      made = nullptr;
    }
    return made;
  }();
  return method;
}

}  // namespace

X509StoreRef NewCertificateStore(const std::vector<std::string>& pem_texts) {
  X509_LOOKUP_METHOD* method = LookupMethod();
  X509StoreRef store(X509_STORE_new());
  if (!method || !store) return nullptr;
  auto index = std::make_unique<Index>();
  ERR_set_mark();
  for (const std::string& pem : pem_texts) index->Add(pem);
  index->Sort();
  ERR_pop_to_mark();
  X509_LOOKUP* lookup = X509_STORE_add_lookup(store.get(), method);
  if (!lookup || X509_LOOKUP_set_method_data(lookup, index.get()) != 1) return nullptr;
  index.release();  // freed with the lookup, when the store is
  return store;
}

}  // namespace platform
