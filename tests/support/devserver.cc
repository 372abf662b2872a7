/*
 * Runs the devserver program as a ChildProcess and talks to it over HTTP on its control listener.
 * The constructor writes the configuration, passes port 0 for every listener and learns the chosen
 * ports from the first line the child prints; every URL and query below uses those ports, so they
 * mean something only when ready() is true. Statistics come from GET requests and commands go as
 * POSTs to the control port, while analytics events are read from a file in the root. Stop, also
 * run by the destructor, ends the child with SIGTERM.
 */
#include "tests/support/devserver.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <thread>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "tests/support/json_lines.h"
#include "tests/support/run_program.h"

namespace testing_support {
namespace {

// A control listener's JSON object; an empty object when it cannot be read.
nlohmann::json GetObject(int port, const char* path) {
  // A new client per call on the loopback address, with a 30-second read time-out; a failed
  // connection, a status other than 200 or a body that is not a JSON object all give an empty
  // object, so callers see missing keys rather than errors.
  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(30);
  httplib::Result result = client.Get(path);
  if (!result || result->status != 200) return nlohmann::json::object();
  nlohmann::json value = nlohmann::json::parse(result->body, nullptr, /*allow_exceptions=*/false);
  return value.is_object() ? value : nlohmann::json::object();
}

// True when the control listener took the command.
bool PostCommand(int port, const char* path, const nlohmann::json& command) {
  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(30);
  // The command goes as its JSON text; only a 200 reply counts as taken.
  httplib::Result result = client.Post(path, command.dump(), "application/json");
  return result && result->status == 200;
}

}  // namespace

Devserver::Devserver(const TempMachineRoot& root, const nlohmann::json& config, const std::filesystem::path& packages,
                     const std::filesystem::path& config_file_given)
    : events_file_(root.dir() / "analytics_events.jsonl") {
  const std::filesystem::path config_file =
      config_file_given.empty() ? root.dir() / "devserver.json" : config_file_given;
  // The temporary stream is flushed and closed at the end of this statement, before the child
  // starts and reads the file.
  std::ofstream(config_file) << config.dump(2);
  std::vector<std::string> argv = {BinPath("tessaro-devserver").string(), "--root", root.dir().string(),
                                   "--config", config_file.string(), "--production-port", "0",
                                   "--test-port", "0", "--control-port", "0",
                                   "--packages-port", "0", "--packages-tls-port", "0", "--proxy-port", "0",
                                   "--analytics-port", "0", "--diagnosis-port", "0",
                                   "--diagnosis-test-port", "0"};
  if (!packages.empty()) {
    argv.push_back("--packages");
    argv.push_back(packages.string());
  }
  // The child's standard error goes to the test's own, so its messages appear in the test output.
  child_ = ChildProcess::Spawn(argv, {}, ChildStderr::kInherit);
  std::string line;
  // Parsed in two parts: the first sscanf must fill six ports, then a second one starts at "
  // analytics=" and must fill three more, as in "ready production=40001 ... proxy=40006
  // analytics=40007 diagnosis=40008 diagnosis_test=40009". No line within 30 seconds leaves ready_
  // false.
  ready_ = child_ && child_->ReadLine(&line, 30000) &&
           std::sscanf(line.c_str(), "ready production=%d test=%d control=%d packages=%d packages_tls=%d proxy=%d",
                       &production_port_, &test_port_, &control_port_, &packages_port_, &packages_tls_port_,
                       &proxy_port_) == 6 &&
           line.find(" analytics=") != std::string::npos &&
           std::sscanf(line.c_str() + line.find(" analytics="), " analytics=%d diagnosis=%d diagnosis_test=%d",
                       &analytics_port_, &diagnosis_port_, &diagnosis_test_port_) == 3;
  // A failed start is reported with the line that came instead, empty when none came.
  EXPECT_TRUE(ready_) << "tessaro-devserver did not start: " << line;
}

Devserver::~Devserver() { Stop(); }

int Devserver::Stop() {
  // After a first Stop, or a failed Spawn, child_ is null, so the destructor's Stop returns -1
  // without sending a signal.
  if (!child_) return -1;
  child_->Kill(SIGTERM);
  // Up to 30 seconds for a clean exit; after that Wait kills the child and gives -1.
  const int code = child_->Wait(30000);
  child_.reset();
  return code;
}

std::string Devserver::ProductionUrl(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(production_port_) + path;
}

std::string Devserver::TestUrl(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(test_port_) + path;
}

std::string Devserver::ProxiedUrl(const std::string& path) const {
  return "https://services.tessaro.invalid:" + std::to_string(production_port_) + path;
}

nlohmann::json Devserver::Stats() const {
  return GetObject(control_port_, "/__stats");
}

nlohmann::json Devserver::Requests() const {
  nlohmann::json stats = Stats();
  // Each call fetches fresh statistics; a reply without "requests" gives an empty list.
  return stats.contains("requests") ? stats["requests"] : nlohmann::json::array();
}

nlohmann::json Devserver::RequestsTo(const std::string& path) const {
  nlohmann::json found = nlohmann::json::array();
  for (const nlohmann::json& request : Requests()) {
    // A record without "path" reads as "", so it never matches a non-empty path.
    if (request.value("path", "") == path) found.push_back(request);
  }
  return found;
}

nlohmann::json Devserver::AnalyticsStats() const {
  return GetObject(control_port_, "/__analytics");
}

bool Devserver::AnalyticsControl(const nlohmann::json& command) const {
  return PostCommand(control_port_, "/__analytics/control", command);
}

std::vector<nlohmann::json> Devserver::AnalyticsEvents() const {
  // Read from the file the server writes in the root, not over HTTP.
  return ReadJsonLines(events_file_);
}

std::string Devserver::DiagnosisUrl(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(diagnosis_port_) + path;
}

std::string Devserver::DiagnosisTestUrl(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(diagnosis_test_port_) + path;
}

nlohmann::json Devserver::DiagnosisStats() const { return GetObject(control_port_, "/__diagnosis"); }

bool Devserver::DiagnosisControl(const nlohmann::json& command) const {
  return PostCommand(control_port_, "/__diagnosis/control", command);
}

nlohmann::json Devserver::WaitForDiagnosisUploads(size_t count, std::chrono::milliseconds limit) const {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    nlohmann::json stats = DiagnosisStats();
    nlohmann::json stored = stats.contains("stored") ? stats["stored"] : nlohmann::json::array();
    // The stored list is returned both on success and at the deadline, so callers compare its size
    // with count; a failed read counts as an empty list and the poll repeats every 20 ms.
    if (stored.size() >= count || std::chrono::steady_clock::now() >= deadline) return stored;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

bool Devserver::Control(const nlohmann::json& command) const {
  return PostCommand(control_port_, "/__control", command);
}

std::string Devserver::PackageUrl(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(packages_port_) + path;
}

std::string Devserver::PackageTlsUrl(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(packages_tls_port_) + path;
}

nlohmann::json Devserver::PackageStats() const {
  return GetObject(control_port_, "/__packages");
}

bool Devserver::PackageControl(const nlohmann::json& command) const {
  return PostCommand(control_port_, "/__packages/control", command);
}

}  // namespace testing_support
