#include "platform/net/tls_share.h"

#include <openssl/ssl.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/core/no_destructor.h"
#include "platform/net/trusted_store.h"

namespace platform {
namespace {

// One state of the machine's certificates and the sessions verified under it. The store is made at
// the first TLS connection made under this state, not before: a process that only fetches plain
// HTTP never reads the bundle.
struct TlsShare {
  std::string identity;
  CURLSH* sessions = nullptr;
  std::mutex locks[CURL_LOCK_DATA_LAST];

  std::mutex store_mutex;
  X509StoreRef store;  // under store_mutex

  // The store, or null when OpenSSL cannot make one.
  X509_STORE* Store() {
    std::lock_guard<std::mutex> hold(store_mutex);
    if (!store) store = TrustedCertificateStore();
    return store.get();
  }
};

void Lock(CURL*, curl_lock_data data, curl_lock_access, void* share) {
  static_cast<TlsShare*>(share)->locks[data].lock();
}

void Unlock(CURL*, curl_lock_data data, void* share) { static_cast<TlsShare*>(share)->locks[data].unlock(); }

std::unique_ptr<TlsShare> NewShare(std::string identity) {
  auto share = std::make_unique<TlsShare>();
  share->identity = std::move(identity);
  share->sessions = curl_share_init();
  if (!share->sessions || curl_share_setopt(share->sessions, CURLSHOPT_LOCKFUNC, Lock) != CURLSHE_OK ||
      curl_share_setopt(share->sessions, CURLSHOPT_UNLOCKFUNC, Unlock) != CURLSHE_OK ||
      curl_share_setopt(share->sessions, CURLSHOPT_USERDATA, share.get()) != CURLSHE_OK ||
      curl_share_setopt(share->sessions, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) != CURLSHE_OK) {
    if (share->sessions) curl_share_cleanup(share->sessions);
    return nullptr;
  }
  return share;
}

// The share of the certificates as they are now. Shares of earlier states stay: handles made under
// them may still be connecting, and libcurl needs a share to outlive its handles. There is one per
// change of the machine's certificates.
TlsShare* CurrentShare() {
  std::string identity = TrustedCertificateIdentity();
  static std::mutex mutex;
  static NoDestructor<std::vector<std::unique_ptr<TlsShare>>> shares;
  std::lock_guard<std::mutex> lock(mutex);
  if (!shares->empty() && shares->back()->identity == identity) return shares->back().get();
  std::unique_ptr<TlsShare> share = NewShare(std::move(identity));
  if (!share) return nullptr;
  shares->push_back(std::move(share));
  return shares->back().get();
}

CURLcode InstallStore(CURL*, void* ssl_ctx, void* share) {
  X509_STORE* store = static_cast<TlsShare*>(share)->Store();
  // Without a store the connection would trust nothing it was meant to; it is refused instead.
  if (!store) return CURLE_OUT_OF_MEMORY;
  SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(ssl_ctx), store);
  // libcurl turns TLS 1.2 session tickets off, and a host that keeps no session cache of its own
  // (nginx's default) then resumes nothing: every further connection would be a full handshake.
  SSL_CTX_clear_options(static_cast<SSL_CTX*>(ssl_ctx), SSL_OP_NO_TICKET);
  return CURLE_OK;
}

}  // namespace

CURLcode UseSharedTls(CURL* handle) {
  // libcurl loads nothing of its own; the connection's store comes from the share, or stays empty.
  for (CURLoption option : {CURLOPT_CAINFO, CURLOPT_CAPATH}) {
    if (CURLcode code = curl_easy_setopt(handle, option, static_cast<char*>(nullptr)); code != CURLE_OK) return code;
  }
  if (CURLcode code = curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L); code != CURLE_OK) return code;
  if (CURLcode code = curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L); code != CURLE_OK) return code;
  TlsShare* share = CurrentShare();
  if (!share) return CURLE_OUT_OF_MEMORY;
  if (CURLcode code = curl_easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION, InstallStore); code != CURLE_OK) return code;
  if (CURLcode code = curl_easy_setopt(handle, CURLOPT_SSL_CTX_DATA, share); code != CURLE_OK) return code;
  return curl_easy_setopt(handle, CURLOPT_SHARE, share->sessions);
}

}  // namespace platform
