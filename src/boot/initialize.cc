#include "src/boot/initialize.h"

#include <atomic>
#include <cstdio>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "base/global_mutex.h"
#include "base/log.h"
#include "base/machine_info.h"
#include "base/base_board.h"
#include "base/product_env.h"
#include "base/registry.h"
#include "base/text_conv.h"
#include "ipc/ipc_context.h"
#include "platform/shell/com.h"
#include "platform/core/process_env.h"
#include "platform/files/remove_tree.h"
#include "platform/files/resources.h"
#include "platform/hardware/system_info.h"
#include "platform/core/win_path.h"
#include "report_sdk/report/transport_mgr.h"
#include "src/config/global_config.h"
#include "src/global_config_init.h"
#include "src/installed_product.h"
#include "src/impl/firewall_rules.h"
#include "src/impl/install_interface.h"
#include "src/report/crash_filter.h"
#include "src/report/feedback.h"
#include "src/report/init_report.h"
#include "src/report/reporter.h"
#include "src/impl/start_toast.h"
#include "src/toast/system_toast.h"
#include "src/tool/diagnosis_start.h"
#include "src/tool/launch_market.h"
#include "ui/backend.h"
#include "ui/skin_archive.h"
#include "src/wrapper/tiny_message_box.h"
#include "src/wrapper/window_front.h"
#include "platform/crash/thread_start.h"
#include "platform/core/machine_root.h"

using platform::WString;

namespace boot {

namespace {

constexpr char kInstallerExe[] = "TessaroInstaller.exe";
constexpr char16_t kFirewallRuleName[] = u"Velmora Installer";
constexpr char16_t kInstallerWindowClass[] = u"velmora_install";

// Steady-clock nanoseconds when reporting started.
std::atomic<int64_t> g_start_time{0};

int64_t SteadyNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The mark's name and namespace: per channel for a download-only installer (global only when
// elevated), else one machine-wide mark for every installer.
std::string InstanceMarkName(uint64_t channel_id, int install_action) {
  return install_action == config::kInstallActionDownloadOnly ? fmt::format("{}-{}", kInstallerExe, channel_id)
                                                              : std::string(kInstallerExe);
}
bool InstanceMarkGlobal(int install_action, bool elevated) {
  return install_action == config::kInstallActionDownloadOnly ? elevated : true;
}

// Tells the user about the installer that already runs and brings its window to the front.
void ShowAnotherInstallerRunning(const config::GConfig& config) {
  const bool engine_channel = config.sdk_product == "Tarnvik";
  wrapper::TinyMessageBox::Show(
      0, "existing_install_card", "none_card", engine_channel ? u"提示" : u"下载提示",
      engine_channel ? u"检测到Lumora引擎已在运行中，请稍候" : u"检测到有另一安装进程运行中。",
      wrapper::GetSupportGroup(), u"确认", u"");
  wrapper::BringWindowToFront(kInstallerWindowClass);
}

// The windows' skins: the zip of resource ZIPRES 102 (a missing one is skipped), else files of the
// program's folder.
void PrepareSkinResources() {
  const platform::Result<const std::string*> skin = platform::FindOwnResource(u"ZIPRES", platform::ResourceKey(102));
  ui::UseSkinArchive(platform::winpath::Parent(base::GetExePath()), skin.ok() ? **skin : std::string());
}

// A windowed run needs a window someone can see or drive; without one it would wait for ever
// where nobody sees it. Says so, on standard error and in the log, and gives false. Asked once the
// install mode is known, so that a run made silent by its install source or its configuration
// resource installs silently.
bool WindowCanBeShownIfNeeded(const config::GConfig& config) {
  if (!RunsWindowed(config) || ui::WindowsCanBeShown()) return true;
  // A half-installed store gets the window whatever the mode: asking for silence would not help.
  static constexpr char kNoWindowLine[] =
      "no window can be shown: no display answers, and no headless run was asked for; --mode 2 installs "
      "silently, without a window";
  static constexpr char kNoRepairWindowLine[] =
      "no window can be shown: no display answers, and no headless run was asked for; the app store is half "
      "installed, and only the window repairs it, even with --mode 2";
  const char* line = installer::IsZqvPartial() ? kNoRepairWindowLine : kNoWindowLine;
  TLOG("{}", line);
  std::fprintf(stderr, "TessaroInstaller: %s\n", line);
  return false;
}

// Completion of the detached env-status report, shared with its thread.
struct EnvStatusDone {
  std::mutex mutex;
  std::condition_variable signal;
  bool done = false;
};
std::mutex g_env_status_mutex;
std::shared_ptr<EnvStatusDone> g_env_status;

}  // namespace

bool RunsWindowed(const config::GConfig& config) {
  return config.install_config.install_mode.value_or(0) != config::kInstallModeSilent || installer::IsZqvPartial();
}

Boot Initialize(ModuleInstance instance) {
  base::Logger::Instance().Open("velmora_install", std::ios::app);
  TLOG("[cmd]: {}", base::WideToUtf8(platform::CommandLineW()));
  TLOG("[Architecture]: {}", base::GetArchitectureName(false));
  base::MultiInst::Instance().Init(u"Tessaro");
  // Start-up's own service queries report before reporting starts: their events wait for it.
  velmora_report::Reporter::GetInstance().PlugIn();
  // The windows are settled as soon as the install mode is known: only the install-source query
  // has left anything on the machine by then (the machine's identity its request carries).
  if (!installer::Init(config::GlobalConfig(), WindowCanBeShownIfNeeded)) {
    config::GlobalConfig().exit_code = kExitNoWindow;
    base::Logger::Instance().Close();
    return Boot::kNoWindow;
  }
  tool::SetStoreInstalledCheck(installer::IsZqvInstalled);
  feedback::SetStoreInstalledCheck(installer::IsZqvInstalled);
  impl::SetToastShower(system_toast::ShowToast);
  impl::FirewallRules::AddRule(kFirewallRuleName, base::GetExePath());
  report::InitReport();
  g_start_time.store(SteadyNanoseconds());
  feedback::ReportInstallerStage(0, true, 0, 0, 0);
  feedback::InstallCrashFilter();
  PrepareSkinResources();
  if (!platform::com::Succeeded(platform::com::Initialize(platform::com::Apartment::kSingleThreaded))) {
    TLOG("fatal: CoInitializeEx fail");
  }
  config::GConfig& config = config::GlobalConfig();
  ipc::Init(ipc::IpcContext::Instance(), config.install_action == config::kInstallActionDownloadOnly
                                             ? ipc::VezkInstallerDownloader
                                             : ipc::VezkInstaller);

  if (!installer::IsZqvInstalled()) {
    const bool elevated = base::IsProcessElevated();
    uint32_t error = 0;
    const base::MarkState mark =
        SetInstallerInstanceMark(config.install_config.channel_id.value_or(0), config.install_action, elevated, &error);
    // No other installer runs, but without the mark two could: nothing is installed, and the run
    // says it failed.
    if (mark == base::MarkState::kNotMade) {
      TLOG("the single-instance mark cannot be made (error {}): the installer does not run", error);
      config.exit_code = static_cast<int32_t>(error);
      return Boot::kRefused;
    }
    if (mark == base::MarkState::kHeld) {
      if (config.install_config.install_mode.value_or(0) != config::kInstallModeSilent)
        ShowAnotherInstallerRunning(config);
      feedback::ReportError({.error_code = impl::kInstAnotherInstallerRunning});
      return Boot::kRefused;
    }
  }
  RemoveInstallerTempDir();
  return Boot::kRun;
}

bool Uninitialize() {
  const int64_t elapsed_ms = (SteadyNanoseconds() - g_start_time.load()) / 1000000;
  feedback::ReportInstallerStage(0, false, 0, static_cast<int32_t>(elapsed_ms), 0);
  ipc::Uninit(ipc::IpcContext::Instance(), true);
  platform::com::Uninitialize();
  impl::FirewallRules::RemoveRule(kFirewallRuleName);
  // The env-status report must not outlive reporting and the objects it reads at exit.
  const bool report_ended = WaitForEnvStatusReport(std::chrono::seconds(3));
  if (!report_ended) TLOG("env status report still running at shutdown");
  // A diagnosis still collecting or uploading is cut short, for the same reason; the quit never
  // waits for a slow upload.
  const bool diagnoses_ended = feedback::StopDiagnoses(std::chrono::seconds(3));
  if (!diagnoses_ended) TLOG("diagnosis still running at shutdown");
  velmora_report::Reporter::GetInstance().DestroyWorker();
  report_sdk::TransportMgr::Instance().Stop();
  base::Logger::Instance().Close();
  return report_ended && diagnoses_ended;
}

void SaveSvid(const std::string& svid) {
  platform::MachineDescriptionHold hold;
  const WString key = base::MultiInst::Instance().GetEnvKey();
  const WString value = base::Utf8ToWide(svid);
  base::reg::SetString(platform::Hive::kLocalMachine, key, u"svid", value);
  base::reg::SetString(platform::Hive::kCurrentUser, key, u"svid", value);
}

void ReportEnvStatus(const std::string& source) {
  velmora_report::Reporter::GetInstance().Report(
      "env_status",
      {{"source", source},
       {"hyperv_state", std::to_string(base::IsHyperVPresent() == 1 ? 1 : 0)},
       {"vt_state", platform::IsProcessorFeaturePresent(platform::kProcessorFeatureVirtFirmwareEnabled) ? "1" : "0"},
       {"vt_support", std::to_string(base::CpuSupportsVirtualization())},
       {"ept_state", platform::IsProcessorFeaturePresent(platform::kProcessorFeatureSlat) ? "1" : "0"},
       {"base_board_vendor", base::GetBaseBoardManufacturer()},
       {"exit_code", base::GetMsSdkDownRet()}});
}

void EnvStatusReportThread() { ReportEnvStatus(kInstallerExe); }

void StartEnvStatusReport() {
  auto done = std::make_shared<EnvStatusDone>();
  {
    std::lock_guard<std::mutex> lock(g_env_status_mutex);
    g_env_status = done;
  }
  platform::StartThread([done] {
    EnvStatusReportThread();
    std::lock_guard<std::mutex> lock(done->mutex);
    done->done = true;
    done->signal.notify_all();
  }).detach();
}

bool WaitForEnvStatusReport(std::chrono::milliseconds limit) {
  std::shared_ptr<EnvStatusDone> done;
  {
    std::lock_guard<std::mutex> lock(g_env_status_mutex);
    done = g_env_status;
  }
  if (!done) return true;
  std::unique_lock<std::mutex> lock(done->mutex);
  return done->signal.wait_for(lock, limit, [&] { return done->done; });
}

void RemoveInstallerTempDir() { platform::RemoveTree(base::GetProductTempDir(base::kTempInstallResources)); }

base::MarkState SetInstallerInstanceMark(uint64_t channel_id, int install_action, bool elevated, uint32_t* error) {
  return base::CreateGlobalMutex(InstanceMarkName(channel_id, install_action),
                                 InstanceMarkGlobal(install_action, elevated), error);
}

bool ClearInstallerInstanceMark(uint64_t channel_id, int install_action, bool elevated) {
  return base::ReleaseGlobalMutex(InstanceMarkName(channel_id, install_action),
                                  InstanceMarkGlobal(install_action, elevated));
}

}  // namespace boot
