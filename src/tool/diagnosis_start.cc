#include "src/tool/diagnosis_start.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

#include <fmt/format.h>

#include "base/clock.h"
#include "base/log.h"
#include "base/product_env.h"
#include "common/portable/feedback/diagnosis/collect_diagnosis.h"
#include "common/portable/feedback/diagnosis/upload.h"
#include "platform/core/win_path.h"
#include "platform/crash/thread_start.h"
#include "src/tool/diagnosis_remote_path.h"

namespace feedback {
namespace {

std::mutex g_start_mutex;
int64_t g_last_start = 0;  // 100 ns since 1970; 0: none yet
std::string g_last_remote_path;

// The diagnoses running now, and the switch that cuts them short at shutdown.
std::mutex g_running_mutex;
std::condition_variable g_running_changed;
int g_running = 0;
std::atomic<bool> g_cancelled{false};

int64_t Now100ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(base::CurrentClock().WallNow().time_since_epoch()).count() /
         100;
}

bool WaitForNoneRunning(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(g_running_mutex);
  // Real time: the diagnoses' own waits (transfers, the disk) do not follow a test's clock.
  return g_running_changed.wait_for(lock, limit, [] { return g_running == 0; });
}

}  // namespace

std::string StartDiagnosis() {
  std::lock_guard<std::mutex> lock(g_start_mutex);
  if ((Now100ns() - g_last_start) / kDiagnosisInterval100ns <= 0) return g_last_remote_path;
  g_last_start = Now100ns();
  const std::string id = std::to_string(g_last_start);
  g_last_remote_path = DiagnosisRemotePath(id);
  auto argument = std::make_unique<DiagnosisThreadArgument>();
  argument->remote_path = g_last_remote_path;
  argument->archive_path =
      base::GetProductTempDir(base::kTempRoot) + platform::Utf8ToUtf16(fmt::format("{}-{}.7z", "TessaroDiagnosis", id));
  {
    std::lock_guard<std::mutex> running(g_running_mutex);
    ++g_running;
  }
  try {
    platform::StartThread([argument = std::move(argument)]() mutable {
      DiagnosisThreadProc(std::move(argument));
      std::lock_guard<std::mutex> running(g_running_mutex);
      --g_running;
      g_running_changed.notify_all();
    }).detach();
  } catch (const std::system_error& error) {
    // No thread, no diagnosis: the path still names what the user was told, so say so here.
    TLOG("diagnosis thread not started: {}", error.what());
    g_last_start = 0;  // the next press tries again
    std::lock_guard<std::mutex> running(g_running_mutex);
    --g_running;
  }
  return g_last_remote_path;
}

void DiagnosisThreadProc(std::unique_ptr<DiagnosisThreadArgument> argument) {
  diagnosis::CollectDiagnosis(argument->archive_path, {}, {}, &g_cancelled);
  diagnosis::Upload(argument->remote_path, argument->archive_path, &g_cancelled);
}

bool WaitForDiagnoses(std::chrono::milliseconds limit) { return WaitForNoneRunning(limit); }

bool StopDiagnoses(std::chrono::milliseconds limit) {
  g_cancelled = true;
  return WaitForNoneRunning(limit);
}

void ResetDiagnosisThrottleForTesting() {
  std::lock_guard<std::mutex> lock(g_start_mutex);
  g_last_start = 0;
  g_last_remote_path.clear();
}

}  // namespace feedback
