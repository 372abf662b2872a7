// The installer's one process-wide configuration. It is built during static initialisation, with
// the command line already parsed; start-up completes it, then every part of the installer reads it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/disk.h"
#include "platform/core/wide_text.h"
#include "src/config/cmdline_parser.h"
#include "src/config/install_config.h"

namespace config {

// ctrl_flags bits.
enum CtrlFlag : uint32_t {
  kCtrlRequestEnvTest = 1u << 0,   // ask the app store for the environment test
  kCtrlEngineIsTarget = 1u << 1,   // the engine is the install target
  kCtrlShowAppProgress = 1u << 2,  // show the app's install progress
  kCtrlRollbackFirstInstall = 1u << 3,  // a cancelled or failed first install is uninstalled
};

// The command-line install action: which stages the install task runs.
enum InstallAction : int {
  kInstallActionDownloadAndInstall = 0,
  kInstallActionDownloadOnly = 1,
  kInstallActionInstallOnly = 2,
};

// install_mode 2 is the silent run; every other value runs the window.
inline constexpr int kInstallModeSilent = 2;

struct CarouselImage {
  bool loaded = false;
  std::string url;
  platform::WString local_path;
};

// The service questions start-up asks. A question left unset is asked of the real service
// (start-up plugs the service clients in; tests answer some themselves).
struct ServiceQueries {
  // The install configuration kept for an install source; empty when there is none.
  std::function<std::string(const std::string& source_id)> install_source;
  // The app-detail answer's "data" text for a package; none when there is no answer.
  std::function<std::optional<std::string>(const std::string& pkg_name)> app_info;
};

// Threads. Start-up (Init, on the main thread) completes the record before any other thread of the
// installer reads it. After that, only these fields change:
// - by the window's thread before it starts the install task (which reads them after): install_dir,
//   data_dir, component_dir, disk_list and its inputs, and install_config's create_desktop_link,
//   create_start_menu_link and auto_start_market;
// - by the window's thread while the install and IPC threads run: install_config's app_id,
//   client_pseudo_protocol, display_name and app_type (the app store names another app, the app's
//   details arrive). They change only through SetAppId, SetClientPseudoProtocol and SetAppDetail,
//   under app_mutex; that thread reads them directly, every other thread through GetAppId,
//   GetAppType and GetClientPseudoProtocol;
// - by the install thread: install_config's velmora_main_version (under app_mutex, as other threads
//   copy the whole install_config through CopyInstallConfig) and exp_id (under exp_id_mutex, read
//   through GetExpId);
// - by any thread: the atomics exit_code, install_start_time, agreement_accepted,
//   desktop_link_touched and market_launched.
// Every other field is fixed once start-up is done.
struct GConfig {
  // Registers the installer's options and parses argv (argv[0] is the program).
  explicit GConfig(const std::vector<platform::WString>& argv);
  GConfig(const GConfig&) = delete;
  GConfig& operator=(const GConfig&) = delete;

  void AssignInstallConfig(const InstallConfig& config);
  std::string GetExpId();

  // The fields of the app that the window's thread may change while others read (see above).
  void SetAppId(const std::string& app_id);
  void SetClientPseudoProtocol(const std::string& protocol);
  void SetAppDetail(const std::string& display_name, int32_t app_type);
  std::string GetAppId() const;
  int32_t GetAppType() const;
  std::string GetClientPseudoProtocol() const;
  // A copy of install_config taken under app_mutex.
  InstallConfig CopyInstallConfig() const;

  // Copies the options that were given over the members they override.
  void ParseCmd();
  // rid := the "rid" query value of client_pseudo_protocol, when that is not empty.
  void InitPseudoProtocolRid();

  InstallConfig install_config;
  uint32_t ctrl_flags = 0;
  int auto_continue_count = 0;
  int from = 0;
  cmdopt::parser parser;
  bool full_install = false;
  bool disable_self_update = false;
  bool show_install_tips = false;
  bool use_outer_resource = false;
  uint64_t parent_installer_window_handle = 0;
  std::optional<int> window_top;
  std::optional<int> window_left;
  // Written by the install task and the window while other threads read.
  std::atomic<int> exit_code{0};
  platform::WString component_dir;
  platform::WString install_dir;
  platform::WString data_dir;
  std::vector<base::DiskInfo> disk_list;
  // The root of the best drive of the list that start-up measured; empty when it measured none.
  platform::WString recommended_disk_root;
  uint64_t disk_space_required = 21474836480ull;
  platform::WString install_directory;
  platform::WString download_directory;
  std::atomic<bool> agreement_accepted{false};
  std::vector<CarouselImage> carousel_images;
  std::atomic<bool> desktop_link_touched{false};
  std::string sdk_product;
  int install_ui = 0;
  int engine_type = 0;
  int install_action = 0;
  int install_from_sdk = 0;
  std::atomic<bool> market_launched{false};
  std::string exp_id;  // under exp_id_mutex
  std::string install_source;
  std::string from_source;
  std::string rid;
  int disk_strategy = -1;
  std::atomic<uint64_t> install_start_time{0};  // steady-clock nanoseconds
  std::string window_config;
  std::mutex exp_id_mutex;
  mutable std::mutex app_mutex;
  bool fetch_app_detail = false;
  std::string app_detail_text;
  bool app_info_asked = false;  // the app's size is asked of the service once per process
  ServiceQueries services;
};

// The built-in install configuration of a build without its own.
extern const char kDefaultInstallConfig[];

// The installer's own file version "a.b.c.d", read once.
const std::string& GetInstallerVersion();

// The process-wide instance, made from the process's own command line on first use; static
// initialisation makes that happen before the entry function.
GConfig& GlobalConfig();

}  // namespace config
