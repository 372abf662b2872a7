// tessaro-devserver for one test's machine root: started on free ports with the test's
// configuration, its URLs, key and CA merged into the root; stopped (SIGTERM) when the object goes.
//
//   testing_support::Devserver server(root_, {{"install_sources", {{"abc", {{"channel_id", 3001}}}}}});
//   ASSERT_TRUE(server.ready());
//   server.AddFault({{"path", "/v3/pczqv_get_install_source"}, {"times", 1}, {"status", 503}});
//   ... the code under test talks to the services ...
//   nlohmann::json requests = server.Requests();
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/child_process.h"
#include "tests/support/temp_machine_root.h"

namespace testing_support {

class Devserver {
 public:
  // `config` is the configuration file's content, written to `config_file` (devserver.json in the
  // root when empty); `packages` the folder of package files (none when empty).
  explicit Devserver(const TempMachineRoot& root, const nlohmann::json& config = nlohmann::json::object(),
                     const std::filesystem::path& packages = {}, const std::filesystem::path& config_file = {});
  ~Devserver();
  Devserver(const Devserver&) = delete;
  Devserver& operator=(const Devserver&) = delete;

  // True once the ready line came (a failed start fails the test).
  bool ready() const { return ready_; }
  int production_port() const { return production_port_; }
  int test_port() const { return test_port_; }
  int control_port() const { return control_port_; }
  int proxy_port() const { return proxy_port_; }
  // "https://127.0.0.1:<port>" + path.
  std::string ProductionUrl(const std::string& path) const;
  std::string TestUrl(const std::string& path) const;
  // The production listener under the host name that only the stand-in's proxy resolves:
  // "https://services.tessaro.invalid:<port>" + path.
  std::string ProxiedUrl(const std::string& path) const;

  // The statistics: {"in_progress": N, "requests": [...]}; an empty object when they cannot be read.
  nlohmann::json Stats() const;
  // The statistics' request records, oldest first.
  nlohmann::json Requests() const;
  // The records of one path.
  nlohmann::json RequestsTo(const std::string& path) const;
  // A control command; true when the stand-in took it.
  bool Control(const nlohmann::json& command) const;
  bool AddFault(const nlohmann::json& rule) const { return Control({{"fault", rule}}); }

  // The package host: "http://127.0.0.1:<port>" + path, and over TLS "https://...".
  int packages_port() const { return packages_port_; }
  std::string PackageUrl(const std::string& path) const;
  std::string PackageTlsUrl(const std::string& path) const;
  // Its counters: {"requests": [...], "connections", "in_progress", "max_in_progress", "bytes"}.
  nlohmann::json PackageStats() const;
  // A package-host command ({"reset": true}, {"fault": {...}}); true when the stand-in took it.
  bool PackageControl(const nlohmann::json& command) const;
  bool AddPackageFault(const nlohmann::json& rule) const { return PackageControl({{"fault", rule}}); }

  // The analytics endpoint (TCP; its host and port are in the root's settings.json).
  int analytics_port() const { return analytics_port_; }
  // Its counters: {"connections", "requests", "events", "unique_log_ids", "duplicates", "replies",
  // "timeouts", "oversize", "undecodable", "refusing", ...}.
  nlohmann::json AnalyticsStats() const;
  // An analytics command ({"reset": true}, {"fault": {...}}, {"request_timeout_ms": N}); true when
  // the stand-in took it.
  bool AnalyticsControl(const nlohmann::json& command) const;
  bool AddAnalyticsFault(const nlohmann::json& rule) const { return AnalyticsControl({{"fault", rule}}); }
  // The lines of <root>/analytics_events.jsonl, one per event received, oldest first.
  std::vector<nlohmann::json> AnalyticsEvents() const;

  // The diagnosis upload endpoint: its own two listeners, where the root's upload URLs point.
  int diagnosis_port() const { return diagnosis_port_; }
  int diagnosis_test_port() const { return diagnosis_test_port_; }
  // "https://127.0.0.1:<port>" + path of either.
  std::string DiagnosisUrl(const std::string& path) const;
  std::string DiagnosisTestUrl(const std::string& path) const;
  // {"uploads", "refused", "stored": [{"remote_path", "listener", "size", "sha256", "file"}...],
  //  "refusing", "port", "test_port"}.
  nlohmann::json DiagnosisStats() const;
  // {"refuse": true|false}, {"reset": true}; true when the stand-in took it. An error status or a
  // stall of the upload goes through AddFault with the path "/upload/callback_log".
  bool DiagnosisControl(const nlohmann::json& command) const;
  // Waits until at least `count` archives are stored, at most `limit` (real time: the upload runs
  // in another thread or process). The stored records, oldest first; fewer when time ran out.
  nlohmann::json WaitForDiagnosisUploads(size_t count = 1,
                                         std::chrono::milliseconds limit = std::chrono::seconds(60)) const;

  // SIGTERM and the exit code (-1 when it did not end in time).
  int Stop();
  // The stand-in's process id (its /proc entry tells its memory).
  pid_t pid() const { return child_ ? child_->pid() : -1; }

 private:
  std::unique_ptr<ChildProcess> child_;
  bool ready_ = false;
  int production_port_ = 0;
  int test_port_ = 0;
  int control_port_ = 0;
  int packages_port_ = 0;
  int packages_tls_port_ = 0;
  int proxy_port_ = 0;
  int analytics_port_ = 0;
  int diagnosis_port_ = 0;
  int diagnosis_test_port_ = 0;
  std::filesystem::path events_file_;
};

}  // namespace testing_support
