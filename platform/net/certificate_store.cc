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
X509_NAME* SubjectOf(const unsigned char* der, const unsigned char* end) {
  const std::optional<Element> certificate = ElementAt(der, end);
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

// One PEM block read from `text`: its label, headers and bytes, freed with the block.
class PemBlock {
 public:
  explicit PemBlock(std::string_view text) : bio_(BIO_new_mem_buf(text.data(), static_cast<int>(text.size()))) {}
  ~PemBlock() {
    Clear();
    BIO_free(bio_);
  }
  PemBlock(const PemBlock&) = delete;
  PemBlock& operator=(const PemBlock&) = delete;

  // The next block, or false where none could be read (the end, or a damaged block).
  bool Next() {
    Clear();
    return bio_ && PEM_read_bio(bio_, &name_, &header_, &data_, &size_) == 1;
  }
  size_t Left() const { return bio_ ? BIO_ctrl_pending(bio_) : 0; }
  bool IsCertificate() const { return IsCertificateBlock(name_, header_); }
  const unsigned char* data() const { return data_; }
  long size() const { return size_; }

 private:
  void Clear() {
    OPENSSL_free(name_);
    OPENSSL_free(header_);
    OPENSSL_free(data_);
    name_ = header_ = nullptr;
    data_ = nullptr;
    size_ = 0;
  }

  BIO* bio_;
  char* name_ = nullptr;
  char* header_ = nullptr;
  unsigned char* data_ = nullptr;
  long size_ = 0;
};

// The certificates of the texts by subject, each decoded when first asked for. The texts are kept
// as they were read, so what the store trusts never changes under it.
class Index {
 public:
  explicit Index(std::vector<std::string> texts) : texts_(std::move(texts)) {
    for (size_t text = 0; text < texts_.size(); ++text) Add(text);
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
        PemBlock block{std::string_view(texts_[it->text]).substr(it->begin, it->end - it->begin)};
        const unsigned char* at = block.Next() ? block.data() : nullptr;
        if (at) it->cert.reset(d2i_X509(nullptr, &at, block.size()));
        it->undecodable = !it->cert;
      }
      if (it->cert) found.push_back(it->cert.get());
    }
    return found;
  }

 private:
  struct Entry {
    std::unique_ptr<X509_NAME, NameRelease> subject;
    size_t text = 0;  // where the block lies in texts_
    size_t begin = 0;
    size_t end = 0;
    std::unique_ptr<X509, CertRelease> cert;  // under mutex_
    bool undecodable = false;                 // under mutex_
  };
  struct Less {
    bool operator()(const Entry& entry, const X509_NAME* name) const { return X509_NAME_cmp(entry.subject.get(), name) < 0; }
    bool operator()(const X509_NAME* name, const Entry& entry) const { return X509_NAME_cmp(name, entry.subject.get()) < 0; }
  };

  void Add(size_t text) {
    const size_t size = texts_[text].size();
    PemBlock block(texts_[text]);
    for (;;) {
      const size_t left = block.Left();
      const bool read = block.Next();
      if (read && block.IsCertificate()) {
        Entry entry;
        entry.subject.reset(SubjectOf(block.data(), block.data() + block.size()));
        entry.text = text;
        entry.begin = size - left;
        entry.end = size - block.Left();
        if (entry.subject) entries_.push_back(std::move(entry));
      }
      // A damaged block is passed over; the end of the text is where nothing more is read.
      if (!read && (block.Left() == 0 || block.Left() == left)) break;
    }
  }

  const std::vector<std::string> texts_;
  std::vector<Entry> entries_;  // sorted by subject; only the decoded part changes after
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

X509StoreRef NewCertificateStore(std::vector<std::string> pem_texts) {
  X509_LOOKUP_METHOD* method = LookupMethod();
  X509StoreRef store(X509_STORE_new());
  if (!method || !store) return nullptr;
  ERR_set_mark();
  auto index = std::make_unique<Index>(std::move(pem_texts));
  ERR_pop_to_mark();
  X509_LOOKUP* lookup = X509_STORE_add_lookup(store.get(), method);
  if (!lookup || X509_LOOKUP_set_method_data(lookup, index.get()) != 1) return nullptr;
  index.release();  // freed with the lookup, when the store is
  return store;
}

}  // namespace platform
