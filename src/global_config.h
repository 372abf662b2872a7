// The installer's one process-wide configuration. It is built during static initialisation, with
// the command line already parsed; start-up completes it, then every part of the installer reads it.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/wide_text.h"
#include "src/cmdline_parser.h"
#include "src/install_config.h"

using platform::WString;

// ctrl_flags bits.
enum CtrlFlag : uint32_t {
  kCtrlRequestEnvTest = 1u << 0,   // ask the app store for the environment test
  kCtrlEngineIsTarget = 1u << 1,   // the engine is the install target
  kCtrlShowAppProgress = 1u << 2,  // show the app's install progress
  kCtrlWindowFlag = 1u << 3,       // read by the installer window
};

struct CarouselImage {
  bool loaded = false;
  std::string url;
  WString local_path;
};

struct GConfig {
  // Registers the installer's options and parses argv (argv[0] is the program).
  explicit GConfig(const std::vector<WString>& argv);
  GConfig(const GConfig&) = delete;
  GConfig& operator=(const GConfig&) = delete;

  void AssignInstallConfig(const InstallConfig& config);
  std::string GetExpId();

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
  WString component_dir;
  WString install_dir;
  WString data_dir;
  uint64_t disk_space_required = 21474836480ull;
  WString install_directory;
  WString download_directory;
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
  bool fetch_app_detail = false;
  std::string app_detail_text;
};

// The process-wide instance, made from the process's own command line on first use; static
// initialisation makes that happen before the entry function.
GConfig& GlobalConfig();
