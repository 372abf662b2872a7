// The package host: files of the package folder by HEAD and GET under /pkg/<name>, with byte
// ranges (206 and Content-Range; 416 past the end), streamed from disk, on a plain-HTTP listener and
// a TLS one. /r/<name> redirects to /pkg/<name>. Connections are kept alive, with threads enough for
// many at once and a long write time-out, since a paused client stops reading. Faults come from
// PackageFaults; PackageCounters records what was served.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include "tools/devserver/certificates.h"
#include "tools/devserver/package_counters.h"
#include "tools/devserver/package_faults.h"

namespace devserver {

class PackageHost {
 public:
  explicit PackageHost(std::filesystem::path packages) : packages_(std::move(packages)) {}
  ~PackageHost();
  PackageHost(const PackageHost&) = delete;
  PackageHost& operator=(const PackageHost&) = delete;

  // Binds both listeners on loopback (0: any free port); false when either port cannot be bound.
  bool Bind(const ServerIdentity& identity, int plain_port, int tls_port);
  // Starts answering; returns once both listeners run (false when one did not start in time).
  bool Start();
  void Stop();
  int plain_port() const { return plain_port_; }
  int tls_port() const { return tls_port_; }

  // The control interface on `control`: GET /__packages (the counters), POST /__packages/control
  // {"reset": true} (counters and faults cleared) and/or {"fault": {...}}.
  void InstallControlRoutes(httplib::Server& control);

 private:
  void InstallRoutes(httplib::Server& server);
  void Answer(const httplib::Request& request, httplib::Response& response);

  const std::filesystem::path packages_;
  PackageFaults faults_;
  PackageCounters counters_;
  std::shared_ptr<std::atomic<bool>> stopping_ = std::make_shared<std::atomic<bool>>(false);
  std::unique_ptr<httplib::Server> plain_;
  std::unique_ptr<httplib::SSLServer> tls_;
  std::vector<std::thread> threads_;
  int plain_port_ = -1;
  int tls_port_ = -1;
};

}  // namespace devserver
