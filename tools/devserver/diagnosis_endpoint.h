// The diagnosis upload endpoint's two HTTPS listeners, "diagnosis" and "diagnosis_test": the
// installer's production and test upload URLs point at them, so the endpoint can refuse
// connections while the other services answer. They serve the service routes (the upload route
// stores archives in DiagnosisUploads); the control interface's faults apply to them as to the
// others.
//
// Control, on the control listener:
//   GET  /__diagnosis          {"uploads", "refused", "stored": [...], "refusing", "port", "test_port"}
//   POST /__diagnosis/control  {"refuse": true} refuses connections until {"refuse": false} or
//                              {"reset": true} (which also clears the counts)
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <httplib.h>

#include "platform/core/unique_fd.h"
#include "tools/devserver/certificates.h"
#include "tools/devserver/diagnosis_uploads.h"
#include "tools/devserver/routes.h"

namespace devserver {

class DiagnosisEndpoint {
 public:
  DiagnosisEndpoint(const ServerIdentity& identity, RouteTable routes, ServerContext& context,
                    DiagnosisUploads& uploads);
  ~DiagnosisEndpoint();
  DiagnosisEndpoint(const DiagnosisEndpoint&) = delete;
  DiagnosisEndpoint& operator=(const DiagnosisEndpoint&) = delete;

  // Binds both listeners (0: any free port); false when either cannot be bound.
  bool Bind(int production_port, int test_port);
  int production_port() const { return listeners_[0].port; }
  int test_port() const { return listeners_[1].port; }
  // Starts answering; returns once both listeners run (false when one did not start).
  bool Start();
  // Ends both listeners; returns once their threads have ended.
  void Stop();
  void InstallControlRoutes(httplib::Server& control);

 private:
  struct Listener {
    std::string name;
    int port = -1;
    std::unique_ptr<httplib::SSLServer> server;
    std::thread thread;
    platform::UniqueFd placeholder;  // holds the port, not listening, while connections are refused
  };

  std::unique_ptr<httplib::SSLServer> NewServer(const std::string& name);
  bool Run(Listener& listener);
  void Halt(Listener& listener);
  // Refuses connections (the port kept by a socket that does not listen) or answers them again.
  bool SetRefusing(bool refuse, std::string* error);

  const ServerIdentity& identity_;
  const RouteTable routes_;
  ServerContext& context_;
  DiagnosisUploads& uploads_;
  std::mutex mutex_;
  Listener listeners_[2];
  bool refusing_ = false;
};

}  // namespace devserver
