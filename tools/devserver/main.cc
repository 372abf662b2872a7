// tessaro-devserver: the maker's services, played on loopback for one machine root.
//
//   tessaro-devserver --root DIR [--config FILE] [--packages DIR]
//                     [--production-port N] [--test-port N] [--control-port N]
//                     [--packages-port N] [--packages-tls-port N] [--proxy-port N] [--analytics-port N]
//                     [--diagnosis-port N] [--diagnosis-test-port N]
//
// Prints "ready production=P test=P control=P packages=P packages_tls=P proxy=P analytics=P
// diagnosis=P diagnosis_test=P" once it answers, and stops on SIGTERM or SIGINT.
// A port of 0 takes any free one.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>

#include "common/portable/webclient/web_settings.h"
#include "platform/core/machine_root.h"
#include "platform/process/enter_machine_account.h"
#include "report_sdk/report/analytics_settings.h"
#include "tools/devserver/devserver.h"
#include "tools/devserver/package_trees.h"
#include "tools/devserver/query_routes.h"

namespace {

// Default ports for the listeners that have no default in a shared settings header. Each can be
// changed with its flag, and a value of 0 picks any free port.
constexpr int kDefaultControlPort = 17480;
constexpr int kDefaultPackagesPort = 17481;
constexpr int kDefaultPackagesTlsPort = 17482;
constexpr int kDefaultProxyPort = 17483;
constexpr int kDefaultDiagnosisPort = 17484;
constexpr int kDefaultDiagnosisTestPort = 17485;

struct Options {
  std::filesystem::path root;
  size_t root_at = 0;  // the root's place among the arguments
  std::filesystem::path config;
  std::filesystem::path packages;
  // Aggregate-initialised in the field order of devserver::Ports, so any change to that struct's
  // order must be made here too.
  devserver::Ports ports{web_client::kDefaultProductionPort,
                         web_client::kDefaultTestPort,
                         kDefaultControlPort,
                         kDefaultPackagesPort,
                         kDefaultPackagesTlsPort,
                         kDefaultProxyPort,
                         report_sdk::analytics_settings::kDefaultPort,
                         kDefaultDiagnosisPort,
                         kDefaultDiagnosisTestPort};
};

// Accepts only a whole decimal number from 0 to 65535. An empty string, trailing characters such
// as "80x", or an out-of-range value gives nullopt, which sends the matching flag on to the final
// else and so to the usage error.
std::optional<int> ParsePort(const std::string& text) {
  char* end = nullptr;
  const long port = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || port < 0 || port > 65535) return std::nullopt;
  return static_cast<int>(port);
}

std::optional<Options> ParseOptions(int argc, char** argv) {
  Options options;
  // Arguments come in name/value pairs, and a later repeat of a flag overrides an earlier one. The
  // loop stops before a trailing name that has no value, and the argc check below rejects that
  // case.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    const std::string value = argv[i + 1];
    std::optional<int> port;
    if (name == "--root") {
      options.root = value;
      // This is the index of the value, not of the flag, in argv. It is handed to
      // EnterMachineAccount together with the full argument list.
      options.root_at = static_cast<size_t>(i) + 1;
    } else if (name == "--config") {
      options.config = value;
    } else if (name == "--packages") {
      options.packages = value;
    } else if (name == "--production-port" && (port = ParsePort(value))) {
      options.ports.production = *port;
    } else if (name == "--test-port" && (port = ParsePort(value))) {
      options.ports.test = *port;
    } else if (name == "--control-port" && (port = ParsePort(value))) {
      options.ports.control = *port;
    } else if (name == "--packages-port" && (port = ParsePort(value))) {
      options.ports.packages = *port;
    } else if (name == "--packages-tls-port" && (port = ParsePort(value))) {
      options.ports.packages_tls = *port;
    } else if (name == "--proxy-port" && (port = ParsePort(value))) {
      options.ports.proxy = *port;
    } else if (name == "--analytics-port" && (port = ParsePort(value))) {
      options.ports.analytics = *port;
    } else if (name == "--diagnosis-port" && (port = ParsePort(value))) {
      options.ports.diagnosis = *port;
    } else if (name == "--diagnosis-test-port" && (port = ParsePort(value))) {
      options.ports.diagnosis_test = *port;
    } else {
      return std::nullopt;
    }
  }
  // argc counts the program name, so complete pairs give an odd argc. An even argc means a flag
  // with no value.
  if (argc % 2 == 0 || options.root.empty()) return std::nullopt;
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<Options> options = ParseOptions(argc, argv);
  if (!options) {
    std::cerr << "usage: tessaro-devserver --root DIR [--config FILE] [--packages DIR] [--production-port N] "
                 "[--test-port N] [--control-port N] [--packages-port N] [--packages-tls-port N] [--proxy-port N] "
                 "[--analytics-port N] [--diagnosis-port N] [--diagnosis-test-port N]\n";
    return 2;
  }
  ::setenv(platform::kMachineRootEnv, options->root.c_str(), 1);
  platform::EnterMachineAccount("tessaro-devserver", {std::vector<std::string>(argv, argv + argc), options->root_at});
  options->root = platform::MachineRootDir();
  std::string error;
  std::optional<devserver::DevserverConfig> config = devserver::LoadConfig(options->config, &error);
  if (!config) {
    std::cerr << "tessaro-devserver: " << error << "\n";
    return 1;
  }
  // Overrides whatever the config gave, and stores an empty path too when --packages is absent.
  config->packages = options->packages;
  if (!devserver::BuildPackageTrees(*config, options->config.parent_path(), &error)) {
    std::cerr << "tessaro-devserver: " << error << "\n";
    return 1;
  }
  devserver::LearnManifestPackages(*config);

  // The listeners' threads inherit the blocked signals; this thread takes them with sigwait.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  // Blocked before Start creates any listener thread, so every one of them inherits the mask.
  // Blocking afterwards would leave threads that could take SIGTERM themselves.
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  // Otherwise a write to a connection the client has closed would end the process. With SIGPIPE
  // ignored, the write fails and only that answer ends.
  signal(SIGPIPE, SIG_IGN);

  devserver::Devserver server(std::move(*config));
  if (!server.Start(options->root, options->ports, &error)) {
    std::cerr << "tessaro-devserver: " << error << "\n";
    return 1;
  }
  // Read from the server rather than from the options, whose zeros only ask for any free port.
  const devserver::Ports& ports = server.ports();
  // std::endl flushes the stream, so a parent reading the pipe sees the ready line at once.
  std::cout << "ready production=" << ports.production << " test=" << ports.test << " control=" << ports.control
            << " packages=" << ports.packages << " packages_tls=" << ports.packages_tls << " proxy=" << ports.proxy
            << " analytics=" << ports.analytics << " diagnosis=" << ports.diagnosis
            << " diagnosis_test=" << ports.diagnosis_test << std::endl;
  int signal_number = 0;
  // Blocks here until SIGTERM or SIGINT arrives; the listeners are stopped before main returns 0.
  sigwait(&stop_signals, &signal_number);
  server.Stop();
  return 0;
}
