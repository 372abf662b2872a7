// The machine's trusted certificates read once per change of their files, and the TLS sessions
// that the process's libcurl handles share.
#include <gtest/gtest.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <httplib.h>

#include "common/portable/webclient/curl_handle.h"
#include "platform/net/trusted_store.h"
#include "tests/support/temp_machine_root.h"
#include "tools/devserver/certificates.h"

namespace common {

namespace {

namespace fs = std::filesystem;

// PEM text grown to a fixed size with blank lines, so that two certificates' files match in size.
std::string Padded(std::string pem) {
  pem.resize(4096, '\n');
  return pem;
}

bool Verifies(X509_STORE* store, const devserver::ServerIdentity& server) {
  X509_STORE_CTX* context = X509_STORE_CTX_new();
  const bool ok = X509_STORE_CTX_init(context, store, server.cert.get(), nullptr) == 1 && X509_verify_cert(context) == 1;
  X509_STORE_CTX_free(context);
  return ok;
}

class TrustedCertificates : public ::testing::Test {
 protected:
  fs::path Certificate(const std::string& name) const { return root_.dir() / "certificates" / name; }
  void Write(const std::string& name, const std::string& pem) const {
    fs::create_directories(root_.dir() / "certificates");
    std::ofstream(Certificate(name), std::ios::binary | std::ios::trunc) << pem;
  }

  testing_support::TempMachineRoot root_;
  devserver::ServerIdentity first_ = devserver::MakeServerIdentity({"127.0.0.1"});
  devserver::ServerIdentity second_ = devserver::MakeServerIdentity({"127.0.0.1"});
  devserver::ServerIdentity third_ = devserver::MakeServerIdentity({"127.0.0.1"});
};

TEST_F(TrustedCertificates, OneStoreUntilTheFilesChange) {
  Write("a.pem", Padded(first_.ca_pem));
  const platform::X509StoreRef store = platform::TrustedCertificateStore();
  ASSERT_TRUE(store);
  EXPECT_EQ(platform::TrustedCertificateStore().get(), store.get());
  EXPECT_TRUE(Verifies(store.get(), first_));
  EXPECT_FALSE(Verifies(store.get(), second_));

  Write("b.pem", second_.ca_pem);
  const platform::X509StoreRef added = platform::TrustedCertificateStore();
  EXPECT_NE(added.get(), store.get());
  EXPECT_TRUE(Verifies(added.get(), first_));
  EXPECT_TRUE(Verifies(added.get(), second_));
  EXPECT_EQ(platform::TrustedCertificateStore().get(), added.get());

  // Rewritten in place to the same size: only its times tell (set apart here, as a later write's are).
  const auto size = fs::file_size(Certificate("a.pem"));
  const std::string replacement = Padded(third_.ca_pem);
  const auto written = fs::last_write_time(Certificate("a.pem"));
  {
    std::fstream file(Certificate("a.pem"), std::ios::binary | std::ios::in | std::ios::out);
    file << replacement;
  }
  fs::last_write_time(Certificate("a.pem"), written + std::chrono::seconds(1));
  ASSERT_EQ(fs::file_size(Certificate("a.pem")), size);
  const platform::X509StoreRef rewritten = platform::TrustedCertificateStore();
  EXPECT_FALSE(Verifies(rewritten.get(), first_));
  EXPECT_TRUE(Verifies(rewritten.get(), third_));

  fs::remove(Certificate("b.pem"));
  const platform::X509StoreRef removed = platform::TrustedCertificateStore();
  EXPECT_FALSE(Verifies(removed.get(), second_));
  EXPECT_TRUE(Verifies(removed.get(), third_));
  // What was handed out stays whole for its holders.
  EXPECT_TRUE(Verifies(store.get(), first_));
}

TEST_F(TrustedCertificates, ADamagedFileCostsOnlyItsOwnCertificates) {
  Write("a.pem", "-----BEGIN CERTIFICATE-----\nbm90IGEgY2VydGlmaWNhdGU=\n-----END CERTIFICATE-----\n");
  Write("b.pem", second_.ca_pem);
  Write("c.txt", first_.ca_pem);  // not a .pem file: not trusted
  ERR_clear_error();
  const platform::X509StoreRef store = platform::TrustedCertificateStore();
  EXPECT_EQ(ERR_peek_error(), 0u) << "the parse left an error for the thread's next TLS call";
  EXPECT_TRUE(Verifies(store.get(), second_));
  EXPECT_FALSE(Verifies(store.get(), first_));
}

// How a listener keeps sessions: as the library does by default (TLS 1.3, tickets), or the way of
// a host that speaks TLS 1.2 and keeps no session cache, so that only tickets resume.
enum class Sessions { kDefault, kTls12TicketsOnly };

// One TLS listener on loopback with its own authority, answering "ok".
class TlsListener {
 public:
  explicit TlsListener(const devserver::ServerIdentity& identity, Sessions sessions = Sessions::kDefault)
      : server_(identity.cert.get(), identity.key.get()) {
    if (sessions == Sessions::kTls12TicketsOnly) {
      SSL_CTX_set_max_proto_version(server_.ssl_context(), TLS1_2_VERSION);
      SSL_CTX_set_session_cache_mode(server_.ssl_context(), SSL_SESS_CACHE_OFF);
    }
    server_.Get("/", [](const httplib::Request&, httplib::Response& response) { response.set_content("ok", "text/plain"); });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~TlsListener() {
    server_.stop();
    thread_.join();
  }
  std::string Url() const { return "https://127.0.0.1:" + std::to_string(port_) + "/"; }

 private:
  httplib::SSLServer server_;
  int port_ = -1;
  std::thread thread_;
};

struct Fetch {
  CURLcode code = CURLE_OK;
  std::string body;
  bool resumed = false;
  int version = 0;  // the TLS version spoken
};

// One request on a fresh web-client handle: what came, and whether its TLS session was resumed.
Fetch FetchOnNewHandle(const std::string& url) {
  struct Sink {
    CURL* handle;
    Fetch fetch;
  };
  web_client::curl::EasyHandle handle = web_client::curl::NewEasyHandle("");
  if (!handle) return {CURLE_FAILED_INIT};
  Sink sink{handle.get(), {}};
  curl_easy_setopt(handle.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle.get(), CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(handle.get(), CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t count, void* out) {
    auto* sink = static_cast<Sink*>(out);
    curl_tlssessioninfo* tls = nullptr;
    if (curl_easy_getinfo(sink->handle, CURLINFO_TLS_SSL_PTR, &tls) == CURLE_OK && tls &&
        tls->backend == CURLSSLBACKEND_OPENSSL && tls->internals) {
      sink->fetch.resumed = SSL_session_reused(static_cast<SSL*>(tls->internals)) == 1;
      sink->fetch.version = SSL_version(static_cast<SSL*>(tls->internals));
    }
    sink->fetch.body.append(data, size * count);
    return size * count;
  });
  sink.fetch.code = web_client::curl::Perform(handle.get());
  return sink.fetch;
}

TEST_F(TrustedCertificates, HandlesShareSessionsOnlyUnderTheTrustTheyWereMadeUnder) {
  const struct {
    const char* what;
    Sessions sessions;
    int version;
  } cases[] = {
      {"TLS 1.3", Sessions::kDefault, TLS1_3_VERSION},
      {"TLS 1.2, the host keeping no session cache", Sessions::kTls12TicketsOnly, TLS1_2_VERSION},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Write("listener.pem", first_.ca_pem);
    TlsListener listener(first_, c.sessions);

    const Fetch full = FetchOnNewHandle(listener.Url());
    ASSERT_EQ(full.code, CURLE_OK) << curl_easy_strerror(full.code);
    EXPECT_EQ(full.body, "ok");
    EXPECT_EQ(full.version, c.version);
    EXPECT_FALSE(full.resumed);
    const Fetch again = FetchOnNewHandle(listener.Url());
    ASSERT_EQ(again.code, CURLE_OK) << curl_easy_strerror(again.code);
    EXPECT_EQ(again.body, "ok");
    EXPECT_TRUE(again.resumed) << "a second handle did a full handshake";

    // The authority is no longer trusted: the sessions made under it are not offered any more.
    fs::remove(Certificate("listener.pem"));
    EXPECT_EQ(FetchOnNewHandle(listener.Url()).code, CURLE_PEER_FAILED_VERIFICATION);
    Write("listener.pem", first_.ca_pem);
    EXPECT_EQ(FetchOnNewHandle(listener.Url()).code, CURLE_OK);
    fs::remove(Certificate("listener.pem"));
  }
}

// The certificates are read when a handle first needs them, so a handle set up before the
// machine's trust changed verifies against the trust as it is at its first connection.
TEST_F(TrustedCertificates, AHandleTrustsWhatTheMachineTrustsAtItsFirstConnection) {
  TlsListener listener(first_);
  web_client::curl::EasyHandle early = web_client::curl::NewEasyHandle("");
  ASSERT_TRUE(early);
  Write("listener.pem", first_.ca_pem);
  std::string body;
  curl_easy_setopt(early.get(), CURLOPT_URL, listener.Url().c_str());
  curl_easy_setopt(early.get(), CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(
      early.get(), CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t count, void* out) {
        static_cast<std::string*>(out)->append(data, size * count);
        return size * count;
      });
  const CURLcode code = web_client::curl::Perform(early.get());
  ASSERT_EQ(code, CURLE_OK) << curl_easy_strerror(code);
  EXPECT_EQ(body, "ok");
}

TEST_F(TrustedCertificates, AnUnknownAuthorityIsRefused) {
  Write("other.pem", second_.ca_pem);
  TlsListener listener(first_);
  EXPECT_EQ(FetchOnNewHandle(listener.Url()).code, CURLE_PEER_FAILED_VERIFICATION);
}

}  // namespace

}  // namespace common
