// The client's CPU per new TLS connection: each connection on a fresh libcurl handle against a
// loopback TLS listener, the way the downloader and the web client open theirs. Two ways side by
// side: the machine's bundle handed to every handle as PEM (parsed for every connection), and the
// process's shared store with shared TLS sessions. The machine root holds the listener's authority;
// the system's bundle comes with it, as on a real machine.
//
//   bench_tls [CONNECTIONS]     (default 50)
//
// Exit status: 0 when every connection succeeded, 1 otherwise.
#include <stdlib.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <curl/curl.h>
#include <httplib.h>

#include "platform/core/machine_root.h"
#include "platform/net/tls_share.h"
#include "platform/net/trusted_certificates.h"
#include "tools/devserver/certificates.h"

namespace fs = std::filesystem;

namespace {

double ThreadCpuMs() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return (static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e6 +
          static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec)) / 1e3;
}

size_t Discard(char*, size_t size, size_t count, void*) { return size * count; }

struct Figures {
  int failed = 0;
  std::vector<double> cpu_ms;  // per connection
};

// `setup` makes a fresh handle trust the machine's certificates one way or the other.
template <typename Setup>
Figures Connect(const std::string& url, int connections, Setup setup) {
  Figures figures;
  for (int i = 0; i < connections; ++i) {
    const double before = ThreadCpuMs();
    CURL* handle = curl_easy_init();
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_PROXY, "");
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, Discard);
    setup(handle);
    if (curl_easy_perform(handle) != CURLE_OK) ++figures.failed;
    curl_easy_cleanup(handle);
    figures.cpu_ms.push_back(ThreadCpuMs() - before);
  }
  return figures;
}

void Print(const char* name, Figures figures) {
  std::sort(figures.cpu_ms.begin(), figures.cpu_ms.end());
  double total = 0;
  for (double ms : figures.cpu_ms) total += ms;
  const size_t n = figures.cpu_ms.size();
  std::printf("%-40s CPU per connection: mean %6.2f ms, p50 %6.2f ms, p90 %6.2f ms, max %6.2f ms%s\n", name,
              total / static_cast<double>(n), figures.cpu_ms[n / 2], figures.cpu_ms[n * 9 / 10], figures.cpu_ms.back(),
              figures.failed ? "  (connections FAILED)" : "");
}

}  // namespace

int main(int argc, char** argv) {
  const int connections = std::max(2, argc > 1 ? std::atoi(argv[1]) : 50);
  char pattern[] = "/tmp/bench-tls-XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  const fs::path root = pattern;
  setenv("TESSARO_SYSROOT", root.c_str(), 1);
  if (!platform::InitMachineRoot(root)) return 1;
  curl_global_init(CURL_GLOBAL_ALL);

  const devserver::ServerIdentity identity = devserver::MakeServerIdentity({"127.0.0.1"});
  fs::create_directories(root / "certificates");
  std::ofstream(root / "certificates" / "listener.pem") << identity.ca_pem;
  httplib::SSLServer server(identity.cert.get(), identity.key.get());
  server.Get("/", [](const httplib::Request&, httplib::Response& response) { response.set_content("ok", "text/plain"); });
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread listening([&server] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const std::string url = "https://127.0.0.1:" + std::to_string(port) + "/";

  std::printf("%zu bytes of trusted certificates (the machine root's and the system's), %d connections each\n",
              platform::TrustedCertificatesPem().size(), connections);
  const Figures per_handle = Connect(url, connections, [](CURL* handle) {
    const std::string bundle = platform::TrustedCertificatesPem();
    curl_blob blob{const_cast<char*>(bundle.data()), bundle.size(), CURL_BLOB_COPY};
    curl_easy_setopt(handle, CURLOPT_CAINFO_BLOB, &blob);
    curl_easy_setopt(handle, CURLOPT_CAINFO, static_cast<char*>(nullptr));
    curl_easy_setopt(handle, CURLOPT_CAPATH, static_cast<char*>(nullptr));
  });
  Print("bundle read and parsed per handle", per_handle);
  const Figures shared = Connect(url, connections, [](CURL* handle) { platform::UseSharedTls(handle); });
  Print("shared store and sessions", shared);

  server.stop();
  listening.join();
  std::error_code ec;
  fs::remove_all(root, ec);
  return per_handle.failed || shared.failed ? 1 : 0;
}
