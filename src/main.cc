// The installer's entry: process set-up, then boot, the run mode with its task, and shutdown.
#include <curl/curl.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "base/log.h"
#include "base/product_env.h"
#include "base/registry.h"
#include "platform/core/environment.h"
#include "platform/core/process_env.h"
#include "platform/process/enter_machine_account.h"
#include "probe/machine_guid.h"
#include "src/boot/exit_hold.h"
#include "src/boot/initialize.h"
#include "src/config/global_config.h"
#include "src/installed_product.h"
#include "src/impl/install.h"
#include "src/impl/reinstall.h"
#include "src/report/reporter.h"
#include "src/store/oem_table.h"
#include "src/wrapper/install_silent.h"
#include "src/wrapper/install_window.h"

namespace installer {

namespace {

// libcurl takes no proxy from the environment in this process: every name it reads one from, in
// both cases, is left empty (libcurl treats an empty value as unset).
void ClearProxyEnvironment() {
  for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    platform::PutEnvironmentValue(name, "");
  }
}

// Without TZ the C library reads the zone file again, and replaces its copy of the zone's name, on
// every mktime, which libraries call on threads of their own (the skin zip's reader, for one).
// Named once, before any thread starts, the host's zone is read once.
void NameTimeZone() {
  if (!platform::EnvironmentValue("TZ")) platform::PutEnvironmentValue("TZ", ":/etc/localtime");
}

// A new install calls libcurl's global initialisation once more, the first time only.
void InitCurlForInstall() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_ALL); });
}

// A thread still running uses the process's objects: they must not be destroyed under it. What the
// run printed is written out first.
[[noreturn]] void EndUnderRunningThreads(int exit_code) {
  std::fflush(nullptr);
  std::quick_exit(exit_code);
}

}  // namespace

int WinMain(boot::ModuleInstance instance) {
  switch (boot::Initialize(instance)) {
    case boot::Boot::kRun:
      break;
    case boot::Boot::kRefused: {
      const bool workers_ended = boot::Uninitialize();
      const int exit_code = config::GlobalConfig().exit_code.load();  // 0 unless start-up itself failed
      if (!workers_ended) EndUnderRunningThreads(exit_code);
      return exit_code;
    }
    case boot::Boot::kNoWindow:
      return config::GlobalConfig().exit_code.load();
  }
  boot::SaveSvid(base::vezk_guid::GetMachineGuid());
  boot::StartEnvStatusReport();

  std::shared_ptr<wrapper::InstallWrapper> run_mode;
  if (boot::RunsWindowed(config::GlobalConfig())) {
    wrapper::WindowServices services = wrapper::DefaultWindowServices();
    services.release_instance_mark = [] {
      const config::GConfig& config = config::GlobalConfig();
      boot::ClearInstallerInstanceMark(config.install_config.channel_id.value_or(0), config.install_action,
                                       base::IsProcessElevated());
    };
    run_mode = std::make_shared<wrapper::InstallWindow>(std::move(services));
  } else {
    TLOG("Installed with silent mode");
    run_mode = std::make_shared<wrapper::InstallSilent>();
  }
  std::weak_ptr<impl::IInstallNotify> notify = run_mode;
  const impl::EngineContext context{config::GlobalConfig(), velmora_report::Reporter::GetInstance(),
                                    base::MultiInst::Instance()};
  // Opened only for a new install, which keeps it for the task's whole life.
  std::optional<oem::OemTable> oem_table;
  std::unique_ptr<impl::InstallImpl> task;
  if (!IsZqvInstalled()) {
    TLOG("not install zqv");
    task = std::make_unique<impl::Install>(notify, context, oem_table.emplace());
    InitCurlForInstall();
  } else if (IsZqvFullyInstalled()) {
    TLOG("already install fully zqv. no actual install");
  } else if (config::GlobalConfig().ctrl_flags & config::kCtrlEngineIsTarget) {
    TLOG("alreay install engine. target is engine. no actual install");
  } else {
    task = std::make_unique<impl::Reinstall>(notify, context);
  }
  run_mode->SetInstallImpl(std::move(task));
  run_mode->Exec();

  // A task that the quit had to let go is still writing: the run failed, whatever it stored so far.
  const bool given_up = run_mode->TaskGivenUpUnfinished();
  if (given_up) TLOG("install task given up unfinished. exit code {}", static_cast<int>(impl::kInstStuckAtQuit));
  const bool task_running = run_mode->TaskStillRunning();
  const bool workers_ended = boot::Uninitialize();
  const int exit_code = given_up ? impl::kInstStuckAtQuit : config::GlobalConfig().exit_code.load();
  if (task_running || !workers_ended || run_mode->OtherThreadsStillRunning()) EndUnderRunningThreads(exit_code);
  run_mode.reset();
  return exit_code;
}

}  // namespace installer

namespace {

// Whose machine this is, decided before any other static object of the program is built: the
// global configuration's reads the machine.
[[gnu::constructor(101)]] void EnterMachineAccountFirst(int argc, char** argv, char**) {
  platform::EnterMachineAccount("TessaroInstaller", {std::vector<std::string>(argv, argv + argc), std::nullopt});
}

}  // namespace

int main() {
  boot::HoldExitWhenAsked();
  platform::ProcessSetup();
  installer::ClearProxyEnvironment();
  installer::NameTimeZone();
  std::atexit(curl_global_cleanup);
  return installer::WinMain(nullptr);
}
