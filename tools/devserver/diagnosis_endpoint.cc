/*
 * Runs two HTTPS listeners that share one certificate, one route table and the servers' common
 * context, and can swap each for a bound socket that does not listen, so connections to its port
 * are refused. Bind creates and binds both servers, Start runs each on a thread of its own and
 * waits until it runs, and Stop halts them and drops any held port. SetRefusing, driven by POST
 * /__diagnosis/control, either halts the listeners and holds their ports, or frees the ports and
 * builds, binds and runs fresh servers on them. All of these, and the status route, take mutex_.
 */
#include "tools/devserver/diagnosis_endpoint.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <nlohmann/json.hpp>

#include "tools/devserver/listener_bind.h"

namespace devserver {
namespace {

constexpr char kLoopback[] = "127.0.0.1";
// Archives are taken whole into memory; none the installer makes comes near this.
constexpr size_t kMaxUpload = 512u << 20;

// A socket bound to the port that does not listen: a connection to it is refused, and no other
// listener can be given the port meanwhile.
platform::UniqueFd HoldPort(int port) {
  // The address is built once; only the socket is made again on each try.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, kLoopback, &address.sin_addr);
  // The connections the listener just closed hold the port for a moment after it stopped.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Retries every 10 ms while bind reports EADDRINUSE, for up to 10 seconds; any other bind error,
  // or a failed socket(), returns an invalid fd at once.
  for (;;) {
    platform::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.valid()) return fd;
    const int yes = 1;
    // As the listener's own sockets are made: their closed connections then do not stand in the way.
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEPORT, &yes, sizeof yes);
    // Bound but never listen()ed: the kernel answers a connect with a reset, so the client sees a
    // refused connection rather than a timeout.
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return fd;
    if (errno != EADDRINUSE || std::chrono::steady_clock::now() > deadline) return platform::UniqueFd();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace

// Only names the listeners; nothing is bound until Bind, so both port accessors give -1 until
// then.
DiagnosisEndpoint::DiagnosisEndpoint(const ServerIdentity& identity, RouteTable routes, ServerContext& context,
                                     DiagnosisUploads& uploads)
    : identity_(identity), routes_(std::move(routes)), context_(context), uploads_(uploads) {
  // Index 0 is production and 1 is test, as in the port accessors and the status route; the names
  // are passed to InstallOn.
  listeners_[0].name = "diagnosis";
  listeners_[1].name = "diagnosis_test";
}

// Halts both servers and joins their threads, so no thread outlives the server its lambda points
// at.
DiagnosisEndpoint::~DiagnosisEndpoint() { Stop(); }

// Each call makes a new server from the shared identity, because a stopped server is discarded
// rather than restarted; null when certificate and key do not give a valid server.
std::unique_ptr<httplib::SSLServer> DiagnosisEndpoint::NewServer(const std::string& name) {
  auto server = std::make_unique<httplib::SSLServer>(identity_.cert.get(), identity_.key.get());
  if (!server->is_valid()) return nullptr;
  // 512 << 20 is 536870912 bytes (512 MiB), so a whole archive fits in one request.
  server->set_payload_max_length(kMaxUpload);
  routes_.InstallOn(*server, name, context_);
  return server;
}

// Binding before any thread starts lets the caller learn both ports first. On failure the first
// listener may already be bound; Stop or the destructor releases it.
bool DiagnosisEndpoint::Bind(int production_port, int test_port) {
  std::lock_guard<std::mutex> lock(mutex_);
  const int wanted[2] = {production_port, test_port};
  for (int i = 0; i < 2; ++i) {
    Listener& listener = listeners_[i];
    listener.server = NewServer(listener.name);
    if (!listener.server) return false;
    listener.port = BindListener(*listener.server, wanted[i]);
    if (listener.port < 0) return false;
  }
  return true;
}

// listen_after_bind blocks in the thread until stop(); the loop polls is_running every millisecond
// for up to 30 seconds. On timeout the thread stays joinable for Halt.
bool DiagnosisEndpoint::Run(Listener& listener) {
  httplib::SSLServer* server = listener.server.get();
  listener.thread = std::thread([server] { server->listen_after_bind(); });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!server->is_running()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Needs a successful Bind: a listener without a server makes it return false.
bool DiagnosisEndpoint::Start() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (Listener& listener : listeners_) {
    if (!listener.server || !Run(listener)) return false;
  }
  return true;
}

// The order matters: stop() ends listen_after_bind, join waits for the thread, and only then is
// the server destroyed, since the thread still uses it. Each step checks, so a listener never
// bound or started passes through.
void DiagnosisEndpoint::Halt(Listener& listener) {
  if (listener.server) listener.server->stop();
  if (listener.thread.joinable()) listener.thread.join();
  listener.server.reset();
}

void DiagnosisEndpoint::Stop() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (Listener& listener : listeners_) {
    Halt(listener);
    // Also closes any held socket, so both ports are free after Stop, refusing or not.
    listener.placeholder = platform::UniqueFd();
  }
}

// Asking for the state already in force does nothing, so a repeated {"refuse": true} does not hold
// the ports again. refusing_ changes only once both listeners have switched.
bool DiagnosisEndpoint::SetRefusing(bool refuse, std::string* error) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (refuse == refusing_) return true;
  for (Listener& listener : listeners_) {
    if (refuse) {
      Halt(listener);
      // listener.port comes from Bind, so the placeholder takes the very port the installer's URLs
      // point at.
      listener.placeholder = HoldPort(listener.port);
      if (!listener.placeholder.valid()) {
        *error = "cannot hold port " + std::to_string(listener.port);
        return false;
      }
    } else {
      // Closed before the new server binds, since this socket still holds the port.
      listener.placeholder = platform::UniqueFd();
      listener.server = NewServer(listener.name);
      if (!listener.server || BindListener(*listener.server, listener.port) < 0 || !Run(listener)) {
        *error = "cannot listen on port " + std::to_string(listener.port) + " again";
        return false;
      }
    }
  }
  refusing_ = refuse;
  return true;
}

void DiagnosisEndpoint::InstallControlRoutes(httplib::Server& control) {
  control.Get("/__diagnosis", [this](const httplib::Request&, httplib::Response& response) {
    // ToJson takes the uploads' own lock and releases it before mutex_ is taken, so the two are
    // never held together here.
    nlohmann::json status = uploads_.ToJson();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      status["refusing"] = refusing_;
      status["port"] = listeners_[0].port;
      status["test_port"] = listeners_[1].port;
    }
    response.set_content(status.dump(), "application/json");
  });
  control.Post("/__diagnosis/control", [this](const httplib::Request& request, httplib::Response& response) {
    auto refuse = [&response](const std::string& error) {
      response.status = 400;
      response.set_content(nlohmann::json{{"error", error}}.dump(), "application/json");
    };
    // Bad JSON parses to a discarded value, which is not an object, so malformed text is answered
    // 400 below.
    const nlohmann::json command = nlohmann::json::parse(request.body, nullptr, /*allow_exceptions=*/false);
    if (!command.is_object()) return refuse("the command must be a JSON object");
    auto refusing = command.find("refuse");
    // Checked before anything changes, so a wrong "refuse" leaves the counts and the listeners as
    // they were.
    if (refusing != command.end() && !refusing->is_boolean()) return refuse("\"refuse\" must be true or false");
    std::string error;
    // "reset" is handled first: {"reset": true, "refuse": true} clears the counts, answers again
    // and then refuses.
    if (command.value("reset", false)) {
      uploads_.Clear();
      if (!SetRefusing(false, &error)) return refuse(error);
    }
    if (refusing != command.end() && !SetRefusing(refusing->get<bool>(), &error)) return refuse(error);
    response.set_content(R"({"ok":true})", "application/json");
  });
}

}  // namespace devserver
