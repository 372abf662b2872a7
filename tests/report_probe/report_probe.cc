// The program of the reporter and crash tests: it starts reporting in the machine root of its
// environment (TESSARO_SYSROOT), then runs its arguments as steps, in order:
//   <event step>       one of the installer's event functions (see kEventSteps)
//   sdk-ui             the window's SDK variant from now on (install_ui 1)
//   burst:N            N "installer_stage" events with state 0 to N-1, at once
//   wait-stop          waits until the file <root>/probe-stop exists (at most two minutes)
//   shutdown           the reporter's worker drained, then the analytics transport stopped
//   late               one event after the shutdown
//   filter             the crash filter installed
//   segv-thread        a thread started as the installer starts its threads writes through null
//   overflow           such a thread exhausts its stack
//   abort              abort()
//   jump               a call to an address outside every module
//   deadlock           a crash while another thread holds a lock the handler's report needs
// Exit status 0 when every step ran (a crash ends it by its signal).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/logger.h"
#include "base/product_env.h"
#include "base/report.h"
#include "platform/core/machine_root.h"
#include "platform/crash/thread_start.h"
#include "report_sdk/report/transport_mgr.h"
#include "src/config/global_config.h"
#include "src/report/crash_filter.h"
#include "src/report/feedback.h"
#include "src/report/init_report.h"
#include "src/report/reporter.h"

namespace {

using feedback::Params;

// The installer's state that the common parameters read, set to values other than the defaults.
void DescribeRun() {
  config::GConfig& config = config::GlobalConfig();
  config.install_config.app_id = "com.example.game";
  config.install_config.app_type = 2;
  config.install_config.channel_id = 3001;
  config.install_config.build_id = 77;
  config.install_config.create_desktop_link = 0;
  config.from_source = R"({"channel_id":3001})";
  config.sdk_product = "Tarnvik";
  config.engine_type = 3;
  config.ctrl_flags = 0b101;  // environment test and app progress; the engine is not the target
  config.from = 9;
  config.use_outer_resource = true;
  config.exit_code = 2;
  feedback::SetStoreInstalledCheck([] { return false; });
}

std::vector<std::string> Split(const std::string& step) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t colon; (colon = step.find(':', start)) != std::string::npos; start = colon + 1) {
    parts.push_back(step.substr(start, colon - start));
  }
  parts.push_back(step.substr(start));
  return parts;
}

bool Flag(const std::string& text) { return text == "1"; }

// Event steps: a name, then its arguments separated by colons.
const std::map<std::string, std::function<void(const std::vector<std::string>&)>> kEventSteps = {
    {"stage", [](const auto&) { feedback::ReportInstallerStage(3, false, 1, 1500, 5); }},
    {"error",
     [](const auto&) {
       feedback::ErrorReport report;
       report.error_code = 7;
       report.detail_code_0 = 1;
       report.detail_code_1 = -2;
       report.error_message = "http://127.0.0.1/pkg.7z";
       report.error_message_1 = "0123abcd";
       feedback::ReportError(report);
     }},
    {"disk-confirm",
     [](const auto&) {
       Params params{{"disk_id", "D"}, {"disk_strategy", "chosen"}};
       feedback::ReportDiskConfirm(params);
     }},
    {"launch-store", [](const auto&) { feedback::ReportLaunchStore(true, "tessaro://install"); }},
    {"install-to-disk",
     [](const auto&) { feedback::ReportInstallToDisk("D", true, false, true, "com.example.game", "120"); }},
    {"download-complete", [](const auto&) { feedback::ReportDownloadComplete(2, 9000); }},
    {"install-complete", [](const auto&) { feedback::ReportInstallComplete(0, 12000); }},
    {"start-card", [](const auto& a) { feedback::ReportInstallStartCardExposure(Flag(a[1]), Flag(a[2])); }},
    {"custom-card", [](const auto& a) { feedback::ReportCustomInstallCardExposure(Flag(a[1])); }},
    {"installing-card", [](const auto& a) { feedback::ReportInstallingCardExposure(Flag(a[1])); }},
    {"complete-card", [](const auto& a) { feedback::ReportInstallCompleteCardExposure(Flag(a[1]), Flag(a[2])); }},
    {"sdk-start-card", [](const auto& a) { feedback::ReportSdkInstallStartCardExposure(Flag(a[1])); }},
    {"sdk-installing-card", [](const auto&) { feedback::ReportSdkInstallingCardExposure(); }},
    {"card-end", [](const auto& a) { feedback::ReportCardExposureEnd({a[1], Flag(a[2])}); }},
    {"tip", [](const auto& a) { feedback::ReportFeedbackTipExposure(Flag(a[1]), a[2], a[3]); }},
    {"click",
     [](const auto& a) {
       Params params;
       feedback::ReportClick(a[1], a[2], params);
     }},
    {"click-legacy",
     [](const auto& a) {
       Params params;
       feedback::ReportClickLegacy(a[1], a[2], Flag(a[3]), params);
     }},
    {"dialog-click",
     [](const auto& a) {
       Params params;
       feedback::ReportDialogClick(a[1], a[2], a[3], params);
     }},
};

void WaitForStopFile() {
  const std::filesystem::path file = platform::MachineRootDir() / "probe-stop";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (!std::filesystem::exists(file) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void Shutdown() {
  velmora_report::Reporter::GetInstance().DestroyWorker();
  report_sdk::TransportMgr::Instance().Stop();
}

[[gnu::noinline]] void WriteThroughNull(volatile int* target) { *target = 1; }

void CrashOnThread() {
  std::thread thread = platform::StartThread([] { WriteThroughNull(nullptr); });
  thread.join();
}

// Overflows the stack on purpose.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winfinite-recursion"
[[gnu::noinline]] int Recurse(int depth) {
  volatile char frame[512];
  frame[0] = static_cast<char>(depth);
  return Recurse(depth + 1) + frame[0];
}
#pragma GCC diagnostic pop

void OverflowOnThread() {
  std::thread thread = platform::StartThread([] { std::printf("%d\n", Recurse(0)); });
  thread.join();
}

// The handler's report reaches a sink that waits for a lock the main thread keeps.
void CrashWhileLocked() {
  static std::mutex held;
  struct Blocking : base::ReportSink {
    void Report(const std::string&, const base::ReportParams&) override { std::lock_guard<std::mutex> wait(held); }
  };
  held.lock();
  base::SetReportSink(std::make_shared<Blocking>());
  CrashOnThread();
}

void Jump() {
  auto* nowhere = reinterpret_cast<void (*)()>(static_cast<uintptr_t>(0x10));
  nowhere();
}

bool RunStep(const std::string& step) {
  const std::vector<std::string> parts = Split(step);
  if (auto event = kEventSteps.find(parts[0]); event != kEventSteps.end()) {
    event->second(parts);
  } else if (step == "sdk-ui") {
    config::GlobalConfig().install_ui = 1;
  } else if (parts[0] == "burst" && parts.size() == 2) {
    for (int i = 0; i < std::atoi(parts[1].c_str()); ++i) feedback::ReportInstallerStage(i, true, 0, 0, 0);
  } else if (step == "wait-stop") {
    WaitForStopFile();
  } else if (step == "shutdown") {
    Shutdown();
  } else if (step == "late") {
    feedback::ReportInstallerStage(99, false, 0, 0, 0);
  } else if (step == "filter") {
    feedback::InstallCrashFilter();
  } else if (step == "segv-thread") {
    CrashOnThread();
  } else if (step == "overflow") {
    OverflowOnThread();
  } else if (step == "abort") {
    std::abort();
  } else if (step == "jump") {
    Jump();
  } else if (step == "deadlock") {
    CrashWhileLocked();
  } else {
    std::fprintf(stderr, "report_probe: unknown step %s\n", step.c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  base::Logger::Instance().Open("velmora_install", std::ios::app);
  base::MultiInst::Instance().Init(u"Tessaro");
  DescribeRun();
  report::InitReport();
  for (int i = 1; i < argc; ++i) {
    if (!RunStep(argv[i])) return 2;
  }
  base::Logger::Instance().Close();
  return 0;
}
