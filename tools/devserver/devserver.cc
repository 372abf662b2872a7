#include "tools/devserver/devserver.h"

#include <chrono>

#include "tools/devserver/access_service_routes.h"
#include "tools/devserver/control_routes.h"
#include "tools/devserver/file_routes.h"
#include "tools/devserver/listener_bind.h"
#include "tools/devserver/query_routes.h"
#include "tools/signet_standin/dev_private_key.h"

namespace devserver {
namespace {

constexpr char kLoopback[] = "127.0.0.1";

}  // namespace

Devserver::Devserver(DevserverConfig config) : config_(std::move(config)) {}

Devserver::~Devserver() { Stop(); }

// Before Start the TLS listeners are null, so only control_ is listed.
std::vector<httplib::Server*> Devserver::Listeners() {
  std::vector<httplib::Server*> listeners;
  if (production_) listeners.push_back(production_.get());
  if (test_) listeners.push_back(test_.get());
  listeners.push_back(&control_);
  return listeners;
}

// Needs uploads_, which AddFileRoutes takes by reference; Start creates it first.
RouteTable Devserver::ServiceRoutes() {
  RouteTable routes;
  AddInstallSourceRoute(routes, config_);
  AddClientUpdateRoute(routes, config_);
  AddAppDetailRoute(routes, config_);
  AddRecallRoute(routes, config_);
  AddUnknownVezkServiceRoute(routes);
  AddFileRoutes(routes, config_, *uploads_);
  AddNotFoundRoutes(routes);
  return routes;
}

bool Devserver::Start(const std::filesystem::path& root, const Ports& wanted, std::string* error) {
  // Naming kProxiedHost lets clients that tunnel through the proxy verify the service certificate
  // under that name.
  identity_ = MakeServerIdentity({kLoopback, "localhost", kProxiedHost});
  if (!identity_.cert) {
    *error = "cannot make the TLS certificates";
    return false;
  }
  production_ = std::make_unique<httplib::SSLServer>(identity_.cert.get(), identity_.key.get());
  test_ = std::make_unique<httplib::SSLServer>(identity_.cert.get(), identity_.key.get());
  if (!production_->is_valid() || !test_->is_valid()) {
    *error = "cannot set the TLS listeners up";
    return false;
  }
  uploads_ = std::make_unique<DiagnosisUploads>(root);
  const RouteTable routes = ServiceRoutes();
  // The same table serves both listeners, told apart only by the label.
  routes.InstallOn(*production_, "production", context_);
  routes.InstallOn(*test_, "test", context_);
  diagnosis_ = std::make_unique<DiagnosisEndpoint>(identity_, routes, context_, *uploads_);
  InstallControlRoutes(control_, context_);
  diagnosis_->InstallControlRoutes(control_);
  packages_.InstallControlRoutes(control_);
  analytics_ = std::make_unique<AnalyticsEndpoint>(root / kAnalyticsEventsFile,
                                                   std::string(signet_standin::DevPrivateKeyPem()));
  analytics_->InstallControlRoutes(control_);

  ports_.production = BindListener(*production_, wanted.production);
  ports_.test = BindListener(*test_, wanted.test);
  ports_.control = BindListener(control_, wanted.control);
  const bool packages_bound = packages_.Bind(identity_, wanted.packages, wanted.packages_tls);
  ports_.packages = packages_.plain_port();
  ports_.packages_tls = packages_.tls_port();
  ports_.proxy = proxy_.Bind(wanted.proxy);
  ports_.analytics = analytics_->Bind(wanted.analytics);
  const bool diagnosis_bound = diagnosis_->Bind(wanted.diagnosis, wanted.diagnosis_test);
  ports_.diagnosis = diagnosis_->production_port();
  ports_.diagnosis_test = diagnosis_->test_port();
  // Every bind is tried before any failure is reported, so the error does not say which port
  // failed.
  if (ports_.production < 0 || ports_.test < 0 || ports_.control < 0 || !packages_bound || ports_.proxy < 0 ||
      ports_.analytics < 0 || !diagnosis_bound) {
    *error = "cannot bind the ports";
    return false;
  }
  // Runs after binding, so the written settings carry the real ports.
  if (!TrustCertificate(root, identity_.ca_pem, error) || !MergeSettings(root, ports_, config_.signing_key, error)) {
    return false;
  }
  // Tunnels may lead only to the production and test listeners.
  proxy_.AllowTargets({ports_.production, ports_.test});
  for (httplib::Server* server : Listeners()) {
    // The servers are already bound, so they only start listening here.
    threads_.emplace_back([server] { server->listen_after_bind(); });
  }
  if (!packages_.Start()) {
    *error = "the package host did not start";
    return false;
  }
  if (!diagnosis_->Start()) {
    *error = "the diagnosis upload endpoint did not start";
    return false;
  }
  threads_.emplace_back([this] { proxy_.Run(); });
  threads_.emplace_back([this] { analytics_->Run(); });
  // Running before Start returns, so that a Stop right away cannot miss a listener.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (httplib::Server* server : Listeners()) {
    while (!server->is_running()) {
      if (std::chrono::steady_clock::now() > deadline) {
        *error = "a listener did not start";
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  // The proxy and analytics loops set their running flags themselves, so this waits for the
  // threads started just above.
  while (!proxy_.IsRunning() || !analytics_->IsRunning()) {
    if (std::chrono::steady_clock::now() > deadline) {
      *error = "the proxy or the analytics endpoint did not start";
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

void Devserver::Stop() {
  // Every component is told to stop before any join, since each joined thread returns only when
  // its loop ends. analytics_ and diagnosis_ are checked because a Start that failed early leaves
  // them null.
  faults_.Stop();
  packages_.Stop();
  for (httplib::Server* server : Listeners()) {
    server->stop();
  }
  proxy_.Stop();
  if (analytics_) analytics_->Stop();
  if (diagnosis_) diagnosis_->Stop();
  for (std::thread& thread : threads_) thread.join();
  threads_.clear();
}

}  // namespace devserver
