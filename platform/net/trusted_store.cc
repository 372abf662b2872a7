#include "platform/net/trusted_store.h"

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
  // Held while reading, so that connections opened together read the files once between them.
  std::lock_guard<std::mutex> lock(cache.mutex);
  if (cache.store && cache.identity == identity) return NewReference(cache.store.get());
  std::vector<std::string> pem_texts;
  for (const fs::path& file : files) pem_texts.push_back(ReadSmallFile(file).value_or(std::string()));
  X509StoreRef store = NewCertificateStore(std::move(pem_texts));
  if (!store) return nullptr;
  cache.store = std::move(store);
  cache.identity = std::move(identity);
  return NewReference(cache.store.get());
}

}  // namespace platform
