#include "platform/net/trusted_store.h"

#include <openssl/err.h>
#include <openssl/pem.h>

#include <mutex>
#include <string>
#include <vector>

#include "platform/core/file_stamp.h"
#include "platform/core/small_file.h"
#include "platform/core/no_destructor.h"
#include "platform/net/trusted_certificates.h"

namespace platform {
namespace fs = std::filesystem;
namespace {

// What tells one state of the files from another without reading them.
std::string IdentityOf(const std::vector<fs::path>& files) {
  std::string identity;
  for (const fs::path& file : files) {
    identity += file.native();
    const std::optional<FileStamp> stamp = HostFileStamp(file);
    if (!stamp) {
      identity += "|-\n";
      continue;
    }
    for (long long part : {static_cast<long long>(stamp->device), static_cast<long long>(stamp->inode),
                           static_cast<long long>(stamp->size), static_cast<long long>(stamp->modified_sec),
                           static_cast<long long>(stamp->modified_nsec), static_cast<long long>(stamp->changed_sec),
                           static_cast<long long>(stamp->changed_nsec)}) {
      identity += '|' + std::to_string(part);
    }
    identity += '\n';
  }
  return identity;
}

// Each file on its own, so that a damaged file costs only its own certificates.
void AddCertificates(const fs::path& file, X509_STORE* store) {
  const std::string pem = ReadSmallFile(file).value_or(std::string());
  if (pem.empty()) return;
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (!bio) return;
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    X509_STORE_add_cert(store, cert);
    X509_free(cert);
  }
  BIO_free(bio);
  // The end of the text leaves an error behind; the thread's next TLS call must not find it.
  ERR_clear_error();
}

struct Cache {
  std::mutex mutex;
  std::string identity;
  X509StoreRef store;
};

Cache& TheCache() {
  static NoDestructor<Cache> cache;  // never destroyed: connections may still verify at exit
  return *cache;
}

X509StoreRef NewReference(X509_STORE* store) {
  if (!store || X509_STORE_up_ref(store) != 1) return nullptr;
  return X509StoreRef(store);
}

}  // namespace

std::string TrustedCertificateIdentity() { return IdentityOf(TrustedCertificateFiles()); }

X509StoreRef TrustedCertificateStore() {
  const std::vector<fs::path> files = TrustedCertificateFiles();
  // Taken before the files are read: a change while they are read shows at the next call.
  std::string identity = IdentityOf(files);
  Cache& cache = TheCache();
  // Held while parsing, so that connections opened together parse the files once between them.
  std::lock_guard<std::mutex> lock(cache.mutex);
  if (cache.store && cache.identity == identity) return NewReference(cache.store.get());
  X509StoreRef store(X509_STORE_new());
  if (!store) return nullptr;
  for (const fs::path& file : files) AddCertificates(file, store.get());
  cache.store = std::move(store);
  cache.identity = std::move(identity);
  return NewReference(cache.store.get());
}

}  // namespace platform
